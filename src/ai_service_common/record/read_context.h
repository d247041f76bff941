// Where a reader is in a document and which checks failed so far.
//
// Thread safety: none; one context per read.
#pragma once

#include "ai_service_common/record/validation_error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::record {

class ReadContext {
 public:
  // Enters a member or a list element for the lifetime of the returned scope.
  class Scope {
   public:
    explicit Scope(ReadContext& ctx) : ctx_(ctx) {}
    ~Scope() { ctx_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ReadContext& ctx_;
  };

  ReadContext() = default;

  // A context at the same location with no failures, for trying one alternative of a union.
  ReadContext branch() const {
    ReadContext other;
    other.path_ = path_;
    return other;
  }

  [[nodiscard]] Scope at(std::string_view key) {
    path_.emplace_back(std::string(key));
    return Scope(*this);
  }
  [[nodiscard]] Scope at(std::size_t index) {
    path_.emplace_back(index);
    return Scope(*this);
  }

  // Records a failure at the current location.
  void fail(std::string msg, std::string type) {
    errors_.push_back(ErrorDetail{Json(path_), std::move(msg), std::move(type)});
  }

  std::size_t error_count() const noexcept { return errors_.size(); }
  const std::vector<ErrorDetail>& errors() const noexcept { return errors_; }
  std::vector<ErrorDetail> take_errors() { return std::move(errors_); }
  void append(const std::vector<ErrorDetail>& errors) { errors_.insert(errors_.end(), errors.begin(), errors.end()); }
  const std::vector<Json>& path() const noexcept { return path_; }

 private:
  std::vector<Json> path_;
  std::vector<ErrorDetail> errors_;
};

}  // namespace ai_service_common::record
