// The one error that record validation raises, listing every failed check of a document.
//
// Thread safety: immutable value types.
#pragma once

#include "ai_service_common/record/json.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service_common::record {

// One failed check: where it failed (keys and list indexes from the document's root), the
// check's own message, and a short kind ("missing", "string_type", "value_error", ...).
struct ErrorDetail {
  Json loc = Json::array();
  std::string msg;
  std::string type;

  Json to_json() const;  // {"loc": [...], "msg": "...", "type": "..."}
  bool operator==(const ErrorDetail&) const = default;
};

// The entry that stands for failures found but not listed: {"loc": [], "msg": "<count> more
// errors not shown", "type": "too_many_errors"}. It ends a list of kept failures, so that a
// reply stays a valid list of entries of one shape.
ErrorDetail omitted_errors_detail(std::size_t count);

// Raised when a document or a value does not validate as a record. `title` names the record
// type; what() lists the kept failures, one location and message per entry, and says how many
// more were found (`omitted`: counted, not kept; see ReadContext::kMaxKeptErrors).
class ValidationError : public std::runtime_error {
 public:
  ValidationError(std::string title, std::vector<ErrorDetail> errors, std::size_t omitted = 0);

  const std::string& title() const noexcept { return title_; }
  const std::vector<ErrorDetail>& errors() const noexcept { return errors_; }
  std::size_t omitted_count() const noexcept { return omitted_; }
  // The entries as a JSON array, the body of an HTTP 422 "detail"; omitted failures add one
  // last entry (omitted_errors_detail).
  Json errors_json() const;

 private:
  std::string title_;
  std::vector<ErrorDetail> errors_;
  std::size_t omitted_ = 0;
};

// Thrown by a field check or a record check to refuse a value. The reader catches it and
// records it at the location of the field (or of the record) being checked; `msg` is taken
// over unchanged.
class FieldError : public std::exception {
 public:
  explicit FieldError(std::string msg, std::string type = "value_error")
      : msg_(std::move(msg)), type_(std::move(type)) {}
  const char* what() const noexcept override { return msg_.c_str(); }
  const std::string& type() const noexcept { return type_; }

 private:
  std::string msg_;
  std::string type_;
};

}  // namespace ai_service_common::record
