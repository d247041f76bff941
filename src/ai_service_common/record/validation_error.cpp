/*
 * Builds the readable message and the JSON list of a failed validation from the same kept errors,
 * with the omitted ones entering only as a count.
 */
#include "ai_service_common/record/validation_error.h"

#include <fmt/format.h>

namespace ai_service_common::record {
namespace {

std::string describe(const std::string& title, const std::vector<ErrorDetail>& errors, std::size_t omitted) {
  const std::size_t total = errors.size() + omitted;
  std::string text = fmt::format("{} validation error{} for {}", total, total == 1 ? "" : "s", title);
  for (const auto& error : errors) {
    std::string where;
    // Joins keys and indexes with dots: ["points",0,"x"] becomes points.0.x. An empty location,
    // the root, gets no line of its own.
    for (const auto& part : error.loc) {
      if (!where.empty()) where += '.';
      where += part.is_string() ? part.get<std::string>() : part.dump();
    }
    if (!where.empty()) text += "\n" + where;
    text += fmt::format("\n  {} [type={}]", error.msg, error.type);
  }
  if (omitted > 0) text += fmt::format("\n{} more errors not shown", omitted);
  return text;
}

}  // namespace

Json ErrorDetail::to_json() const {
  Json out = Json::object();
  out["loc"] = loc;
  out["msg"] = msg;
  out["type"] = type;
  return out;
}

ErrorDetail omitted_errors_detail(std::size_t count) {
  return ErrorDetail{Json::array(), fmt::format("{} more errors not shown", count), "too_many_errors"};
}

// The base class is initialised before the members, so describe() reads title and errors before
// they are moved from. The message is therefore fixed at construction.
ValidationError::ValidationError(std::string title, std::vector<ErrorDetail> errors, std::size_t omitted)
    : std::runtime_error(describe(title, errors, omitted)),
      title_(std::move(title)),
      errors_(std::move(errors)),
      omitted_(omitted) {}

Json ValidationError::errors_json() const {
  Json out = Json::array();
  for (const auto& error : errors_) out.push_back(error.to_json());
  // Callers may thus get one entry more than errors() holds.
  if (omitted_ > 0) out.push_back(omitted_errors_detail(omitted_).to_json());
  return out;
}

}  // namespace ai_service_common::record
