/*
 * Answers a small HTTP store protocol from maps in memory. control() serves reads of the stored
 * state and passes other requests on to the shared control routes, while answer() serves the
 * store's own routes: first an injected reply, then the path, then the body, then the action on
 * the collection. The public methods change and read the same maps directly. mutex_ guards the
 * collections, the injected replies and the refused deletions; it is not recursive, so code that
 * holds it must not call a public method that locks it.
 */
#include "tests/fakes/fake_rovozo_store.h"

#include "tests/fakes/fake_control_routes.h"

#include <regex>
#include <string_view>
#include <utility>

namespace ai_service::testing {
namespace {

FakeReply ok(const Json& result) { return FakeReply::json({{"result", result}, {"status", "ok"}, {"time", 0.0}}); }

FakeReply refused(int status, const std::string& message) {
  return FakeReply::json({{"status", {{"error", message}}}, {"time", 0.0}}, status);
}

// Conditions are joined by "and", so an empty "must" list matches every payload, while a filter
// without a "must" array matches none. Values are compared as whole JSON values: the number 1 does
// not match the string "1".
bool matches(const Json& payload, const Json& filter) {
  if (!filter.is_object() || !filter.contains("must") || !filter["must"].is_array()) return false;
  for (const auto& condition : filter["must"]) {
    const auto& key = condition.at("key").get_ref<const std::string&>();
    if (!payload.contains(key) || payload[key] != condition.at("match").at("value")) return false;
  }
  return true;
}

}  // namespace

FakeRovozoStore::FakeRovozoStore(FakePeerOptions options)
    : peer_(std::move(options), [this](const RecordedRequest& request) { return answer(request); },
            [this](const RecordedRequest& request) { return control(request); }) {}

std::optional<FakeReply> FakeRovozoStore::control(const RecordedRequest& request) {
  constexpr std::string_view kPoints = "/_fake/points/";
  constexpr std::string_view kCollections = "/_fake/collections/";
  if (request.method == "GET" && request.path.starts_with(kPoints)) {
    return FakeReply::json(points(request.path.substr(kPoints.size())));
  }
  if (request.method == "GET" && request.path.starts_with(kCollections)) {
    return FakeReply::json(collection_settings(request.path.substr(kCollections.size())));
  }
  return answer_control_route(peer_, request);
}

void FakeRovozoStore::add_collection(const std::string& name, const Json& settings) {
  std::lock_guard lock(mutex_);
  // Replaces a collection of the same name and drops its points, unlike the PUT route, which
  // answers 409.
  collections_[name] = Collection{settings, {}};
}

void FakeRovozoStore::put_point(const std::string& name, const Json& point) {
  std::lock_guard lock(mutex_);
  // at() throws when the collection or the point's "id" is missing. The vector's length is not
  // compared with the collection's size here; only the PUT route does that.
  collections_.at(name).points[point.at("id").get<std::string>()] = point;
}

void FakeRovozoStore::inject(const std::string& method, const std::string& path,
                             std::vector<std::optional<FakeReply>> replies) {
  std::lock_guard lock(mutex_);
  // Replies are added behind those still queued from earlier calls for the same method and path.
  auto& queue = injected_[{method, path}];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

void FakeRovozoStore::refuse_deletions_of(const std::string& value, FakeReply reply) {
  std::lock_guard lock(mutex_);
  refused_deletions_.insert_or_assign(value, std::move(reply));
}

bool FakeRovozoStore::has_collection(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return collections_.contains(name);
}

Json FakeRovozoStore::collection_settings(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = collections_.find(name);
  return it == collections_.end() ? Json(nullptr) : it->second.settings;
}

Json FakeRovozoStore::points(const std::string& name) const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  if (const auto it = collections_.find(name); it != collections_.end()) {
    for (const auto& [id, point] : it->second.points) out.push_back(point);
  }
  return out;
}

FakeReply FakeRovozoStore::answer(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // Looked up before the path is checked, so a path the store does not know can be given a reply
    // too. A nullopt is used up like a reply: with {nullopt, r} queued, the first request falls
    // through to the store and the second gets r.
    if (auto it = injected_.find({request.method, request.path}); it != injected_.end() && !it->second.empty()) {
      auto reply = std::move(it->second.front());
      it->second.pop_front();
      if (reply) return *reply;
    }
  }
  // Group 1 is the collection name up to the next slash and group 2 the optional suffix:
  // "/collections/a/points" gives "a" and "/points", "/collections/a" gives "a" and an empty
  // string.
  static const std::regex kRoute(R"(^/collections/([^/]+)(/exists|/points/delete|/points)?$)");
  std::smatch match;
  if (!std::regex_match(request.path, match, kRoute)) return refused(404, "Not found");
  const std::string name = match[1];
  const std::string rest = match[2];
  // Stays null when the request has no body. A collection created that way has null settings,
  // which is why the size lookup below tests is_object() first.
  Json body;
  try {
    if (!request.body.empty()) body = Json::parse(request.body);
  } catch (const std::exception& error) {
    return refused(400, std::string("Format error in JSON body: ") + error.what());
  }

  std::lock_guard lock(mutex_);
  const auto collection = collections_.find(name);
  if (request.method == "GET" && rest == "/exists") return ok({{"exists", collection != collections_.end()}});
  if (request.method == "PUT" && rest.empty()) {
    if (collection != collections_.end()) return refused(409, "Collection `" + name + "` already exists!");
    collections_[name] = Collection{body, {}};
    return ok(true);
  }
  if (collection == collections_.end()) return refused(404, "Not found: Collection `" + name + "` doesn't exist!");
  auto& points = collection->second.points;
  if (request.method == "POST" && rest == "/points/delete") {
    if (!body.is_object() || !body.contains("filter")) return refused(400, "a filter is required");
    // All conditions are checked against the refused values before anything is erased, so a
    // refused deletion removes no point. Conditions without a string value are skipped.
    if (body["filter"].is_object() && body["filter"].contains("must") && body["filter"]["must"].is_array()) {
      for (const auto& condition : body["filter"]["must"]) {
        const Json value = condition.is_object() && condition.contains("match") && condition["match"].is_object()
                               ? condition["match"].value("value", Json(nullptr))
                               : Json(nullptr);
        if (!value.is_string()) continue;
        if (const auto it = refused_deletions_.find(value.get<std::string>()); it != refused_deletions_.end()) {
          return it->second;
        }
      }
    }
    std::erase_if(points, [&](const auto& entry) { return matches(entry.second.value("payload", Json::object()), body["filter"]); });
    return ok({{"operation_id", 0}, {"status", "completed"}});
  }
  if (request.method == "PUT" && rest == "/points") {
    if (!body.is_object() || !body.contains("points") || !body["points"].is_array()) {
      return refused(400, "a list of points is required");
    }
    // Null when the settings name no size; vectors of any length are then accepted.
    const Json size = collection->second.settings.is_object() && collection->second.settings.contains("vectors")
                          ? collection->second.settings["vectors"].value("size", Json(nullptr))
                          : Json(nullptr);
    // The whole list is checked before the first point is stored. With size 3 and vectors of
    // lengths 3 and 2, the second point causes the 400 and the first is not stored either.
    for (const auto& point : body["points"]) {
      if (!point.is_object() || !point.contains("id") || !point["id"].is_string()) return refused(400, "bad point id");
      if (!point.contains("vector") || !point["vector"].is_array()) return refused(400, "a point needs a vector");
      if (size.is_number() && point["vector"].size() != size.get<std::size_t>()) {
        return refused(400, "Wrong input: Vector dimension error");
      }
    }
    // A point with a known id replaces the stored one as a whole, payload included; within one
    // list the last of equal ids wins.
    for (const auto& point : body["points"]) points[point["id"].get<std::string>()] = point;
    return ok({{"operation_id", 0}, {"status", "completed"}});
  }
  return refused(404, "Not found");
}

}  // namespace ai_service::testing
