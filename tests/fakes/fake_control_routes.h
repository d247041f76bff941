// The control routes that every fake peer program serves on its own address, beside the
// peer's routes, and the scripts they apply:
//
//   POST   /_fake/script    one {"method", "path", "replies": [reply...], "default": reply}
//                           or an array of them (replies in FakeReply's control form); an
//                           entry's optional "body_contains" text narrows it to the
//                           requests whose body contains that text
//   POST   /_fake/reset     forget every script and default
//   GET    /_fake/requests  the request log: [{"method", "path", "body"}, ...], each with
//                           "target" too when its raw target has a query
//   DELETE /_fake/requests  clear the log
//
// Control requests are never recorded. A bad script answers 400 {"error": ...} and applies
// nothing.
//
// Thread safety: as the FakeHttpPeer they act on (thread-safe).
#pragma once

#include "tests/fakes/fake_http_peer.h"

#include <optional>
#include <string_view>

namespace ai_service::testing {

inline constexpr std::string_view kFakeControlPrefix = "/_fake/";

// Applies a script in its control form to `peer`; throws std::invalid_argument naming what
// is wrong, before anything is applied.
void apply_control_script(FakeHttpPeer& peer, const Json& control);

// The reply to one of the control routes above; nullopt when `request` is not under
// "/_fake/" (the peer answers it as usual).
std::optional<FakeReply> answer_control_route(FakeHttpPeer& peer, const RecordedRequest& request);

}  // namespace ai_service::testing
