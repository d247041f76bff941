/*
 * Decides whether a request may reach the application, judging by where it claims to come from.
 * listener_kind_of() sorts a bound address into one of three kinds, and refuse_foreign_request()
 * picks its checks by that kind: a given Origin is tested for each kind, the Host for loopback
 * TCP. body_declared_json() stands apart and judges just the declared type of the body.
 */
#include "ai_service_server_base/server/local_request_guard.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ai_service_server_base::server {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool all_decimal_digits(std::string_view text) noexcept {
  // all_of() is true for an empty range, so emptiness is tested apart; that is why the host
  // "localhost:" is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "127.a.b.c" with each part a decimal number of 0 to 255, at most three digits.
bool is_loopback_ipv4(std::string_view text) noexcept {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    // Three digits keep value at 999 or less, so it cannot overflow. A trailing dot after the
    // fourth part leaves an empty fifth one, which fails here.
    if (!all_decimal_digits(part) || part.size() > 3) return false;
    int value = 0;
    for (const char c : part) value = value * 10 + (c - '0');
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

ListenerKind listener_kind_of(const sockaddr& local) noexcept {
  if (local.sa_family == AF_UNIX) return ListenerKind::kUnixSocket;
  if (local.sa_family == AF_INET) {
    sockaddr_in address{};
    std::memcpy(&address, &local, sizeof(address));
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127 ? ListenerKind::kLoopbackTcp : ListenerKind::kOtherTcp;
  }
  if (local.sa_family == AF_INET6) {
    sockaddr_in6 address{};
    // This copies more bytes than a plain sockaddr has, so the caller must pass a reference into
    // storage as large as the family's own structure.
    std::memcpy(&address, &local, sizeof(address));
    const in6_addr& ip = address.sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip)) return ListenerKind::kLoopbackTcp;
    if (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127) return ListenerKind::kLoopbackTcp;
  }
  return ListenerKind::kOtherTcp;
}

bool is_loopback_host(std::string_view host) noexcept {
  std::string_view name = host;
  if (name.starts_with('[')) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && all_decimal_digits(rest.substr(1)))) return false;
    // The one spelling of ::1 a client writes; others ("[0::1]") are refused, which is safe.
    return name.substr(0, close + 1) == "[::1]";
  }
  const auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    // A bare ::1 fails here: its first colon leaves ":1", which is not a number.
    if (!all_decimal_digits(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return equals_ignoring_ascii_case(name, "localhost") || is_loopback_ipv4(name);
}

bool is_loopback_origin(std::string_view origin) noexcept {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (starts_with_ignoring_case(origin, scheme)) return is_loopback_host(origin.substr(scheme.size()));
  }
  return false;
}

bool is_json_media_type(std::string_view media_type) noexcept {
  auto essence = media_type.substr(0, media_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  if (equals_ignoring_ascii_case(essence, "application/json")) return true;
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const auto subtype = essence.substr(slash + 1);
  // The subtype problem+json passes by its last five characters; a bare +json has no name before
  // the suffix and fails.
  return subtype.size() > 5 && equals_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json") &&
         subtype.find('/') == std::string_view::npos;
}

std::optional<HttpReply> refuse_foreign_request(const RequestHead& head, ListenerKind listener) {
  if (head.origin.value && (head.origin.repeated || !is_loopback_origin(*head.origin.value))) {
    return detail_reply(403, "Forbidden: requests from web pages (an Origin other than a loopback one) are refused");
  }
  if (listener != ListenerKind::kLoopbackTcp) return std::nullopt;
  // HTTP/1.0 may leave the Host out; a repeated one is refused for either version.
  if (head.host.repeated || (!head.host.value && head.minor_version >= 1)) {
    return detail_reply(400, "Bad Request: an HTTP/1.1 request needs exactly one Host header");
  }
  if ((head.host.value && !is_loopback_host(*head.host.value)) ||
      (!head.target_authority.empty() && !is_loopback_host(head.target_authority))) {
    return detail_reply(403, "Forbidden: the Host must be a loopback name or address");
  }
  return std::nullopt;
}

bool body_declared_json(const RequestHead& head) noexcept {
  // A missing Content-Type counts as JSON; a repeated one does not, even if its value is a JSON
  // type.
  return !head.content_type.value || (!head.content_type.repeated && is_json_media_type(*head.content_type.value));
}

}  // namespace ai_service_server_base::server
