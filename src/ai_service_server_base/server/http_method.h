// The request methods of HTTP (RFC 9110, 9.3, and PATCH), with their names on the wire. A
// method named otherwise is unknown to the server (501); one of these that no route of a path
// serves is answered 405.
//
// Thread safety: constants and pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace ai_service_server_base::server {

// Members are not upper case: the system headers define DELETE as a macro.
enum class HttpMethod { kGet, kHead, kPost, kPut, kPatch, kDelete, kOptions, kConnect, kTrace };

// "GET", "POST", ...
std::string_view method_name(HttpMethod method) noexcept;

// The method named exactly `name` (upper case, as on the wire); nothing for any other text.
std::optional<HttpMethod> method_from_name(std::string_view name) noexcept;

}  // namespace ai_service_server_base::server
