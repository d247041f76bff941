// The rules that keep web pages from driving the local API. A page open in the user's browser
// may send a "simple" cross-site request (a POST with Content-Type text/plain, sent without a
// preflight) to the service, and after a DNS rebinding it may even read the reply. Clients
// that are not browsers send no Origin and name the loopback address in Host, so for them the
// rules change nothing:
// - a request whose Origin is present and is not a loopback origin (http or https with host
//   localhost, an address of 127.0.0.0/8 or [::1], any port) is refused with 403, "null"
//   included;
// - on a TCP listener bound to a loopback address, a Host (and the authority of an
//   absolute-form target) that is not a loopback name or address, any port, is refused with
//   403; an HTTP/1.1 request with no Host, or with two, with 400 (RFC 9112, 3.2);
// - a request body is read as JSON only when its Content-Type is absent, application/json or
//   a "+json" type, parameters allowed (is_json_media_type; HttpApplication answers 415).
// On a Unix-domain socket, and on a TCP listener bound to another address, the Host rule does
// not apply.
//
//   if (auto refusal = refuse_foreign_request(head, ListenerKind::kLoopbackTcp)) return *refusal;
//
// Thread safety: pure functions.
#pragma once

#include "ai_service_server_base/server/http_reply.h"
#include "ai_service_server_base/server/request_head.h"

#include <optional>
#include <string_view>

struct sockaddr;

namespace ai_service_server_base::server {

// Where the server listens, as far as the rules care.
enum class ListenerKind { kLoopbackTcp, kOtherTcp, kUnixSocket };

// The kind of a bound socket's local address (as getsockname fills a sockaddr_storage): TCP on
// 127.0.0.0/8, ::1 or an IPv4-mapped loopback address is kLoopbackTcp, other TCP kOtherTcp,
// AF_UNIX kUnixSocket.
ListenerKind listener_kind_of(const sockaddr& local) noexcept;

// "localhost", "127.x.y.z" (four decimal parts) or "[::1]", with or without ":port"; case is
// ignored in the name.
bool is_loopback_host(std::string_view host) noexcept;

// "http://" or "https://" followed by a loopback host (is_loopback_host), nothing more.
bool is_loopback_origin(std::string_view origin) noexcept;

// "application/json" or "<type>/<subtype>+json", parameters after ";" allowed, case ignored.
bool is_json_media_type(std::string_view media_type) noexcept;

// The JSON refusal ({"detail": "..."}, 400 or 403) of a request that the rules above refuse
// before its route is looked up; nothing when it may go on.
std::optional<HttpReply> refuse_foreign_request(const RequestHead& head, ListenerKind listener);

// Whether the body of `head` may be read as JSON: Content-Type absent, or present once and a
// JSON media type.
bool body_declared_json(const RequestHead& head) noexcept;

}  // namespace ai_service_server_base::server
