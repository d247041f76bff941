/*
 * Turns a request into a reply by trying the routes in order and running the first whose pattern
 * and method both match. A path that matches nothing gives 404, one that matches only under other
 * methods gives 405, and a body of the wrong type gives 415. The chosen handler reports bad input
 * through a bounded error list, which becomes a 422 reply, and an exception from it becomes a
 * logged 500. Handlers that wait on a peer also need a place under a limit, counted in an atomic
 * that concurrent calls share.
 */
#include "ai_service_server_base/server/http_application.h"

#include "ai_service_common/record/read_context.h"
#include "ai_service_common/utils/logger.h"
#include "ai_service_server_base/common_error/error_response.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace ai_service_server_base::server {
namespace {

using ai_service_common::record::ErrorDetail;
using ai_service_common::record::Json;

ai_service_common::utils::Logger& server_logger() {
  static auto& logger = ai_service_common::utils::named_logger("http_server");
  return logger;
}

HttpReply validation_failed(const detail::InputErrors& errors) {
  Json detail = Json::array();
  for (const auto& error : errors.kept) detail.push_back(error.to_json());
  // The count of errors beyond the cap goes last, so the client can tell that the list was cut.
  if (errors.omitted > 0) detail.push_back(ai_service_common::record::omitted_errors_detail(errors.omitted).to_json());
  return detail_reply(422, std::move(detail));
}

// Holds one place among the handlers of peer routes, when one is free.
class PeerRouteSlot {
 public:
  PeerRouteSlot(std::atomic<std::size_t>& running, std::size_t limit) : running_(running) {
    std::size_t now = running_.load(std::memory_order_relaxed);
    while (now < limit) {
      // A failed exchange loads the current count into `now`, so the limit is tested again before
      // the next try. With a limit of 2 and one running, two threads may both see 1, but only one
      // moves it to 2; the other then sees 2 and gives up.
      if (running_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) {
        held_ = true;
        return;
      }
    }
  }
  ~PeerRouteSlot() {
    // Only a holder gives its place back; otherwise a refused request would lower the count for a
    // handler that is still running.
    if (held_) running_.fetch_sub(1, std::memory_order_acq_rel);
  }
  PeerRouteSlot(const PeerRouteSlot&) = delete;
  PeerRouteSlot& operator=(const PeerRouteSlot&) = delete;
  bool held() const noexcept { return held_; }

 private:
  std::atomic<std::size_t>& running_;
  bool held_ = false;
};

HttpReply peer_routes_busy(std::size_t limit) {
  auto reply = HttpReply::from_json(common_error::get_error_response(
      fmt::format("The service is busy: {} requests are already waiting on inference servers; try again later", limit),
      503));
  reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

// The client gets a generic message; the exception itself goes only to the log.
HttpReply handler_failed() {
  return HttpReply::from_json(common_error::get_error_response("Internal Server Error", 500));
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it starts with an
// invalid one.
std::size_t valid_sequence_length(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds apply to the second byte alone. The narrower ones below shut out overlong forms
  // (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The request path as text: percent-decoded bytes that are not UTF-8 become U+FFFD, one per
// byte, so that path parameters and the replies that repeat them are always valid text.
std::string path_text(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  while (!path.empty()) {
    const auto length = valid_sequence_length(path);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Dropping just one byte keeps a good character that follows: E2 41 becomes U+FFFD and then
      // "A".
      path.remove_prefix(1);
    } else {
      text += path.substr(0, length);
      path.remove_prefix(length);
    }
  }
  return text;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace detail {

// Both lists are sorted as copies, so order doesn't matter but a repeated name does. Fields [name,
// id] fit a pattern with id and then name; a missing or extra one throws.
void check_path_record(const RoutePattern& pattern, const std::vector<std::string>& fields) {
  auto parameters = pattern.parameter_names();
  auto declared = fields;
  std::sort(parameters.begin(), parameters.end());
  std::sort(declared.begin(), declared.end());
  if (parameters != declared) {
    throw std::invalid_argument(fmt::format("route '{}': path record fields [{}] are not the pattern's parameters [{}]",
                                            pattern.text(), fmt::join(declared, ", "), fmt::join(parameters, ", ")));
  }
}

void InputErrors::add(ErrorDetail error) {
  if (kept.size() < ai_service_common::record::ReadContext::kMaxKeptErrors) {
    kept.push_back(std::move(error));
  } else {
    ++omitted;
  }
}

// Puts `where` in front of each location, so a failure at ["items", 2] under "body" is reported at
// ["body", "items", 2].
void InputErrors::add(std::string_view where, const ai_service_common::record::ValidationError& error) {
  for (const auto& failure : error.errors()) {
    if (kept.size() >= ai_service_common::record::ReadContext::kMaxKeptErrors) {
      ++omitted;
      continue;
    }
    Json loc = Json::array({std::string(where)});
    for (const auto& part : failure.loc) loc.push_back(part);
    kept.push_back(ErrorDetail{std::move(loc), failure.msg, failure.type});
  }
  // Errors the source had already left out are added too, so the total stays right.
  omitted += error.omitted_count();
}

Json path_params_json(const PathParams& params) {
  Json out = Json::object();
  for (const auto& [name, value] : params) out[name] = value;
  return out;
}

// An empty result comes with an error added to `errors`, which the 422 reply then reports.
std::optional<Json> parse_body(std::string_view body, InputErrors& errors) {
  if (body.empty()) {
    errors.add(ErrorDetail{Json::array({"body"}), "Field required", "missing"});
    return std::nullopt;
  }
  // A body may open with a UTF-8 byte-order mark; offsets still count from the body's start.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::size_t skipped = body.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  try {
    return ai_service_common::record::parse_json(body.substr(skipped));
  } catch (const ai_service_common::record::MalformedJsonError& e) {
    // The parser counts from after the mark, so its offset 5 becomes 8 when the three mark bytes
    // were skipped.
    errors.add(ErrorDetail{Json::array({"body", skipped + e.offset()}), "JSON decode error", "json_invalid"});
    return std::nullopt;
  }
}

}  // namespace detail

HttpReply HttpApplication::handle(HttpMethod method, std::string_view raw_path, std::string_view body,
                                  bool body_is_json) const {
  std::string sanitized;
  std::string_view path = raw_path;
  if (!is_ascii(raw_path)) {
    sanitized = path_text(raw_path);
    // `path` now views `sanitized`, which is declared outside this block so that it lasts through
    // matching and the handler.
    path = sanitized;
  }
  std::vector<HttpMethod> allowed;
  for (const auto& route : routes_) {
    auto params = route.pattern.match(path);
    if (!params) continue;
    if (route.method != method) {
      if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) allowed.push_back(route.method);
      // The search goes on, since a later route may take the same path with the right method.
      continue;
    }
    if (route.reads_body && !body_is_json) {
      return detail_reply(415, "Unsupported Media Type: the body must be JSON (Content-Type: application/json)");
    }
    return serve(route, *params, body);
  }
  // Reached only when no route fitted both path and method; `allowed` holds each method once, in
  // route order.
  if (!allowed.empty()) {
    auto reply = detail_reply(405, "Method Not Allowed");
    std::string names;
    for (const auto allowed_method : allowed) {
      if (!names.empty()) names += ", ";
      names += method_name(allowed_method);
    }
    reply.headers.emplace_back("Allow", std::move(names));
    return reply;
  }
  return detail_reply(404, "Not Found");
}

HttpReply HttpApplication::serve(const Route& route, const PathParams& params, std::string_view body) const {
  // Declared before the try block, so the place is held until the reply has been built and is
  // released on every way out, exceptions included.
  std::optional<PeerRouteSlot> slot;
  if (route.options.waits_on_peer) {
    slot.emplace(peer_handlers_running_, peer_route_limit_);
    if (!slot->held()) return peer_routes_busy(peer_route_limit_);
  }
  try {
    detail::InputErrors errors;
    auto response = route.invoke(params, body, errors);
    // No response means that the input was refused, and `errors` says why.
    if (!response) return validation_failed(errors);
    return HttpReply::from_json(*response);
  } catch (...) {
    server_logger().exception("Exception in the handler of {} {}", method_name(route.method), route.pattern.text());
    return handler_failed();
  }
}

// A limit of 0 would refuse every request to a route that waits on a peer, so the least is 1.
void HttpApplication::set_peer_route_limit(std::size_t limit) noexcept { peer_route_limit_ = std::max<std::size_t>(limit, 1); }

std::vector<HttpApplication::RouteEntry> HttpApplication::routes() const {
  std::vector<RouteEntry> entries;
  entries.reserve(routes_.size());
  for (const auto& route : routes_) {
    entries.push_back(RouteEntry{route.method, route.pattern.text(), route.options.waits_on_peer});
  }
  return entries;
}

}  // namespace ai_service_server_base::server
