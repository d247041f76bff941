/*
 * Translates between request methods and their wire names by scanning one table in both
 * directions, so the two lookups cannot disagree.
 */
#include "ai_service_server_base/server/http_method.h"

#include <array>
#include <utility>

namespace ai_service_server_base::server {
namespace {

// A new enumerator needs a row here and a larger array size; without the row method_name gives an
// empty view for it.
constexpr std::array<std::pair<HttpMethod, std::string_view>, 9> kNames{{
    {HttpMethod::kGet, "GET"},
    {HttpMethod::kHead, "HEAD"},
    {HttpMethod::kPost, "POST"},
    {HttpMethod::kPut, "PUT"},
    {HttpMethod::kPatch, "PATCH"},
    {HttpMethod::kDelete, "DELETE"},
    {HttpMethod::kOptions, "OPTIONS"},
    {HttpMethod::kConnect, "CONNECT"},
    {HttpMethod::kTrace, "TRACE"},
}};

}  // namespace

std::string_view method_name(HttpMethod method) noexcept {
  for (const auto& [member, name] : kNames) {
    if (member == method) return name;
  }
  return {};
}

std::optional<HttpMethod> method_from_name(std::string_view name) noexcept {
  for (const auto& [member, text] : kNames) {
    if (text == name) return member;
  }
  return std::nullopt;
}

}  // namespace ai_service_server_base::server
