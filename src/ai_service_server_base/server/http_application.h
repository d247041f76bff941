// The HTTP application: the table of routes (method, path pattern, handler) and the answer
// to one request.
//
//   HttpApplication app;
//   app.add_route(HttpMethod::kGet, "/version", [this] { return json_reply(200, version_reply()); });
//   app.add_route(HttpMethod::kPost, "/file-indexing",
//                 [this](Body<FileIndexingRequest> request) { return json_reply(202, ...); });
//   app.add_route(HttpMethod::kDelete, "/file-indexing/{file_id:path}",
//                 [this](Path<FileIdPath> path) { ... });
//   app.add_route(HttpMethod::kPost, "/translate", handler, RouteOptions{.waits_on_peer = true});
//
// A handler is a callable returning a JsonResponse; it takes no parameters, or a Path<P>
// and/or a Body<B> (route_inputs.h) in any order. Routes are tried in registration order:
// the first whose method and pattern match the request serves it. Before the handler runs,
// the path parameters and the body it declares are validated; failures are answered with
// HTTP 422 {"detail":[{"loc":["path"|"body",...],"msg":...,"type":...}]} (path failures
// first). At most ReadContext::kMaxKeptErrors failures are listed; when more were found, one
// last entry {"loc":[],"msg":"<n> more errors not shown","type":"too_many_errors"} says how
// many. A route that declares a body reads it as JSON only when the request declared JSON
// (handle's `body_is_json`): otherwise 415 {"detail":"..."}.
// The application itself answers 404 {"detail":"Not Found"} when no pattern matches,
// 405 {"detail":"Method Not Allowed"} (with an Allow header naming the methods of the routes
// whose pattern matched) when patterns match but no method does, and the common error
// envelope (status "error", COMMON_ERROR) with HTTP 500 when a handler lets an error out;
// that error is logged with its trace (logger "http_server").
//
// Routes that wait on a peer (RouteOptions::waits_on_peer: an inference server may take
// minutes to answer, or never) run at most peer_route_limit() at once, so that they never
// take every worker of the server: a request beyond the bound is answered at once with the
// common error envelope under HTTP 503 and "Retry-After: 1".
//
// Thread safety: add_route and set_peer_route_limit only before serving starts; handle() is
// const and may run on many threads at once. Handlers run on the calling thread and must be
// thread-safe themselves.
#pragma once

#include "ai_service_common/record/record.h"
#include "ai_service_server_base/server/http_method.h"
#include "ai_service_server_base/server/http_reply.h"
#include "ai_service_server_base/server/route_inputs.h"
#include "ai_service_server_base/server/route_pattern.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ai_service_server_base::server {

namespace detail {

using ai_service_common::record::ErrorDetail;
using ai_service_common::record::Json;

template <class T>
struct IsBody : std::false_type {};
template <class T>
struct IsBody<RouteInput<T, BodyInput>> : std::true_type {};
template <class T>
struct IsPath : std::false_type {};
template <class T>
struct IsPath<RouteInput<T, PathInput>> : std::true_type {};

// The decayed parameter types of a handler, as a std::tuple.
template <class F>
struct HandlerArgs : HandlerArgs<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct HandlerArgs<R (C::*)(A...) const> {
  using type = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct HandlerArgs<R (*)(A...)> {
  using type = std::tuple<std::decay_t<A>...>;
};

struct FieldNames {
  std::vector<std::string> names;
  template <class V, class... Options>
  void operator()(std::string_view name, V&, const Options&...) {
    names.emplace_back(name);
  }
};

template <class T>
std::vector<std::string> record_field_names() {
  T probe{};
  FieldNames collector;
  T::fields(probe, collector);
  return std::move(collector.names);
}

// Throws std::invalid_argument unless the record's fields are exactly the pattern's
// parameters.
void check_path_record(const RoutePattern& pattern, const std::vector<std::string>& fields);

// The validation failures of one request's inputs: the first ReadContext::kMaxKeptErrors kept,
// the rest counted.
struct InputErrors {
  std::vector<ErrorDetail> kept;
  std::size_t omitted = 0;

  bool empty() const noexcept { return kept.empty() && omitted == 0; }
  void add(ErrorDetail error);
  // The failures of `error` with `where` ("path" or "body") put in front of every location.
  void add(std::string_view where, const ai_service_common::record::ValidationError& error);
};

// {"name": "value", ...} of the matched parameters.
Json path_params_json(const PathParams& params);

// The body as one JSON document; records "missing" for an empty body and "json_invalid" for
// text that is not JSON, and gives nothing then.
std::optional<Json> parse_body(std::string_view body, InputErrors& errors);

template <class T>
void read_path_input(std::optional<RouteInput<T, PathInput>>& out, const PathParams& params, InputErrors& errors) {
  try {
    out = Path<T>{ai_service_common::record::from_json<T>(path_params_json(params))};
  } catch (const ai_service_common::record::ValidationError& e) {
    errors.add("path", e);
  }
}
template <class T>
void read_path_input(std::optional<RouteInput<T, BodyInput>>&, const PathParams&, InputErrors&) {}

template <class T>
void read_body_input(std::optional<RouteInput<T, BodyInput>>& out, std::string_view text, InputErrors& errors) {
  // The document goes as soon as the record is read from it.
  auto json = parse_body(text, errors);
  if (!json) return;
  try {
    out = Body<T>{ai_service_common::record::from_json<T>(*json)};
  } catch (const ai_service_common::record::ValidationError& e) {
    json.reset();
    errors.add("body", e);
  }
}
template <class T>
void read_body_input(std::optional<RouteInput<T, PathInput>>&, std::string_view, InputErrors&) {}

}  // namespace detail

// How a route is served, besides its method and pattern.
struct RouteOptions {
  // The handler may wait on a peer (an inference server): it counts against
  // HttpApplication::peer_route_limit().
  bool waits_on_peer = false;
};

class HttpApplication {
 public:
  struct RouteEntry {
    HttpMethod method;
    std::string pattern;
    bool waits_on_peer = false;
  };

  // Half the HTTP server's default pool of 128 workers: the other half stays free for the
  // routes that answer at once.
  static constexpr std::size_t kDefaultPeerRouteLimit = 64;

  HttpApplication() = default;
  HttpApplication(const HttpApplication&) = delete;
  HttpApplication& operator=(const HttpApplication&) = delete;

  // Appends a route. Throws std::invalid_argument for a bad pattern, or for a Path<P> whose
  // record fields are not exactly the pattern's parameters.
  template <class Handler>
  void add_route(HttpMethod method, std::string_view pattern, Handler handler, RouteOptions options = {}) {
    add_typed_route(method, RoutePattern(pattern), std::move(handler), options,
                    std::type_identity<typename detail::HandlerArgs<Handler>::type>{});
  }

  // The reply to one request. `body_is_json`: the request declared its body JSON, or declared
  // nothing (see local_request_guard.h); a route that reads a body answers 415 otherwise.
  // Never throws for a handler's error (that becomes the 500 envelope).
  HttpReply handle(HttpMethod method, std::string_view path, std::string_view body, bool body_is_json = true) const;

  // How many handlers of routes that wait on a peer may run at once (at least 1).
  void set_peer_route_limit(std::size_t limit) noexcept;
  std::size_t peer_route_limit() const noexcept { return peer_route_limit_; }

  // The routes in registration order.
  std::vector<RouteEntry> routes() const;

 private:
  // Validates the declared inputs and runs the handler; gives nothing after recording
  // validation failures.
  using Invoker =
      std::function<std::optional<JsonResponse>(const PathParams&, std::string_view, detail::InputErrors&)>;
  struct Route {
    HttpMethod method;
    RoutePattern pattern;
    Invoker invoke;
    RouteOptions options;
    bool reads_body = false;
  };

  // Runs the route's handler within the bound of peer routes when it waits on a peer.
  HttpReply serve(const Route& route, const PathParams& params, std::string_view body) const;

  template <class Handler, class... A>
  void add_typed_route(HttpMethod method, RoutePattern pattern, Handler handler, RouteOptions options,
                       std::type_identity<std::tuple<A...>>) {
    static_assert(((detail::IsBody<A>::value || detail::IsPath<A>::value) && ...),
                  "a route handler takes only Body<T> and Path<T> parameters");
    static_assert((0 + ... + int(detail::IsBody<A>::value)) <= 1, "a route handler takes at most one Body<T>");
    static_assert((0 + ... + int(detail::IsPath<A>::value)) <= 1, "a route handler takes at most one Path<T>");
    static_assert(std::is_convertible_v<std::invoke_result_t<const Handler&, A...>, JsonResponse>,
                  "a route handler returns a JsonResponse");
    (check_path_input(pattern, std::type_identity<A>{}), ...);
    Invoker invoke = [handler = std::move(handler)]([[maybe_unused]] const PathParams& params,
                                                    [[maybe_unused]] std::string_view body,
                                                    detail::InputErrors& errors) -> std::optional<JsonResponse> {
      std::tuple<std::optional<A>...> inputs;
      (detail::read_path_input(std::get<std::optional<A>>(inputs), params, errors), ...);
      (detail::read_body_input(std::get<std::optional<A>>(inputs), body, errors), ...);
      if (!errors.empty()) return std::nullopt;
      return std::apply([&](auto&... input) -> JsonResponse { return handler(std::move(*input)...); }, inputs);
    };
    routes_.push_back(Route{method, std::move(pattern), std::move(invoke), options, (detail::IsBody<A>::value || ...)});
  }

  template <class A>
  static void check_path_input(const RoutePattern& pattern, std::type_identity<A>) {
    if constexpr (detail::IsPath<A>::value) {
      detail::check_path_record(pattern, detail::record_field_names<decltype(A::value)>());
    }
  }

  std::vector<Route> routes_;
  std::size_t peer_route_limit_ = kDefaultPeerRouteLimit;
  mutable std::atomic<std::size_t> peer_handlers_running_{0};
};

}  // namespace ai_service_server_base::server
