#include "ai_service_common/record/validation_error.h"

#include <fmt/format.h>

namespace ai_service_common::record {
namespace {

std::string describe(const std::string& title, const std::vector<ErrorDetail>& errors) {
  std::string text = fmt::format("{} validation error{} for {}", errors.size(),
                                 errors.size() == 1 ? "" : "s", title);
  for (const auto& error : errors) {
    std::string where;
    for (const auto& part : error.loc) {
      if (!where.empty()) where += '.';
      where += part.is_string() ? part.get<std::string>() : part.dump();
    }
    if (!where.empty()) text += "\n" + where;
    text += fmt::format("\n  {} [type={}]", error.msg, error.type);
  }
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

ValidationError::ValidationError(std::string title, std::vector<ErrorDetail> errors)
    : std::runtime_error(describe(title, errors)), title_(std::move(title)), errors_(std::move(errors)) {}

Json ValidationError::errors_json() const {
  Json out = Json::array();
  for (const auto& error : errors_) out.push_back(error.to_json());
  return out;
}

}  // namespace ai_service_common::record
