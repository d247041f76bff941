/*
 * Turns JSON control scripts into queued and default replies on a fake peer, and maps HTTP control
 * requests onto that peer's script and log. A script is first read completely into checked entries
 * and only then applied, so a bad entry late in an array leaves the peer as it was. Errors travel
 * as exceptions: a direct caller of the script function receives them, while the route handler
 * turns them into a 400 reply.
 */
#include "tests/fakes/fake_control_routes.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::testing {
namespace {

struct ScriptEntry {
  std::string method;
  std::string path;
  std::vector<FakeReply> replies;
  std::optional<FakeReply> fallback;
  std::string body_contains;
};

// A missing key and a value of another type fail alike, with the key named in the message.
std::string required_text(const Json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) {
    throw std::invalid_argument(std::string("a script entry needs the text \"") + key + "\"");
  }
  return object[key].get<std::string>();
}

ScriptEntry read_script_entry(const Json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a script entry must be a JSON object");
  ScriptEntry out{required_text(entry, "method"), required_text(entry, "path"), {}, std::nullopt, {}};
  if (entry.contains("body_contains")) out.body_contains = required_text(entry, "body_contains");
  if (entry.contains("replies")) {
    if (!entry["replies"].is_array()) throw std::invalid_argument("\"replies\" must be an array");
    for (const auto& reply : entry["replies"]) out.replies.push_back(FakeReply::from_control_json(reply));
  }
  // A null default counts as no default. It does not clear one that an earlier script set for the
  // route.
  if (entry.contains("default") && !entry["default"].is_null()) {
    out.fallback = FakeReply::from_control_json(entry["default"]);
  }
  return out;
}

}  // namespace

void apply_control_script(FakeHttpPeer& peer, const Json& control) {
  std::vector<ScriptEntry> entries;
  if (control.is_array()) {
    for (const auto& entry : control) entries.push_back(read_script_entry(entry));
  } else {
    entries.push_back(read_script_entry(control));
  }
  // Entries for the same route add up: with replies [a] and then [b], the queue holds a before b,
  // while a later default replaces the earlier one.
  for (auto& entry : entries) {
    peer.script(entry.method, entry.path, std::move(entry.replies), entry.body_contains);
    if (entry.fallback) peer.set_default(entry.method, entry.path, std::move(*entry.fallback), entry.body_contains);
  }
}

std::optional<FakeReply> answer_control_route(FakeHttpPeer& peer, const RecordedRequest& request) {
  // Returning nullopt lets the peer go on to record the request and choose its usual reply.
  if (!request.path.starts_with(kFakeControlPrefix)) return std::nullopt;
  // For example, "/_fake/script" leaves "script" once the seven-character prefix is cut off.
  const std::string route = request.path.substr(kFakeControlPrefix.size());
  try {
    if (request.method == "POST" && route == "script") {
      apply_control_script(peer, ai_service_common::record::parse_json(request.body));
    } else if (request.method == "POST" && route == "reset") {
      peer.reset_script();
    } else if (request.method == "GET" && route == "requests") {
      // Starting from an explicit array makes an empty log read as [] and not as null.
      Json all = Json::array();
      for (const auto& recorded : peer.requests()) all.push_back(recorded.to_json());
      return FakeReply::json(all);
    } else if (request.method == "DELETE" && route == "requests") {
      peer.clear_requests();
    } else {
      // A known route with the wrong method also ends here. It gets a reply, not nullopt, so it
      // stays out of the request log.
      return FakeReply::json({{"error", "no such control route"}}, 404);
    }
  } catch (const std::exception& e) {
    return FakeReply::json({{"error", e.what()}}, 400);
  }
  return FakeReply::json({{"ok", true}});
}

}  // namespace ai_service::testing
