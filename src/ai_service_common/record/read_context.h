// Where a reader is in a document and which checks failed so far.
//
// Only the first kMaxKeptErrors failures are kept; later ones are counted (omitted_count), so
// that a small document that fails everywhere (a list of a million empty records) costs a
// bounded list of failures, not one entry per failed check.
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

  // The failures kept with their location and message; a ValidationError reports how many
  // more there were.
  static constexpr std::size_t kMaxKeptErrors = 100;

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
    ++error_count_;
    if (errors_.size() < kMaxKeptErrors) errors_.push_back(ErrorDetail{Json(path_), std::move(msg), std::move(type)});
  }

  // Every failure recorded, kept or not.
  std::size_t error_count() const noexcept { return error_count_; }
  // Failures counted but not kept.
  std::size_t omitted_count() const noexcept { return error_count_ - errors_.size(); }
  const std::vector<ErrorDetail>& errors() const noexcept { return errors_; }
  std::vector<ErrorDetail> take_errors() { return std::move(errors_); }
  // Records failures found elsewhere (`omitted` of them counted only).
  void append(const std::vector<ErrorDetail>& errors, std::size_t omitted = 0) {
    for (const auto& error : errors) {
      if (errors_.size() >= kMaxKeptErrors) break;
      errors_.push_back(error);
    }
    error_count_ += errors.size() + omitted;
  }
  const std::vector<Json>& path() const noexcept { return path_; }

 private:
  std::vector<Json> path_;
  std::vector<ErrorDetail> errors_;
  std::size_t error_count_ = 0;
};

}  // namespace ai_service_common::record
