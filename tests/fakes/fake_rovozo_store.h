// A fake Rovozo vector database: the four calls of its HTTP API that the service makes,
// served from memory on loopback TCP, every request recorded by its FakeHttpPeer.
//
//   GET  /collections/{n}/exists          {"result": {"exists": bool}}
//   PUT  /collections/{n}                 creates the collection with the body as settings
//   POST /collections/{n}/points/delete   {"filter": {"must": [{"key", "match": {"value"}}]}}
//   PUT  /collections/{n}/points          {"points": [{"id", "vector", "payload"}]}
//
// A call to a collection that does not exist answers 404; a point whose vector's length is
// not the collection's "size" answers 400 and changes nothing. Failures are injected per
// route with inject().
//
// Beside the control routes of every fake program (fake_control_routes.h), it answers
// GET /_fake/points/{n} with the collection's points in id order and
// GET /_fake/collections/{n} with the settings it was created with (null when missing), so
// that a test reads the store of a fake run as its own process.
//
// Thread safety: thread-safe.
#pragma once

#include "tests/fakes/fake_http_peer.h"

#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include <mutex>
#include <string>

namespace ai_service::testing {

class FakeRovozoStore {
 public:
  // Serves on loopback TCP at `options`' host and port (0: any free port).
  explicit FakeRovozoStore(FakePeerOptions options = {});

  int port() const { return peer_.port(); }
  FakeHttpPeer& peer() { return peer_; }

  // Creates a collection with `settings` as if a client had (no request recorded).
  void add_collection(const std::string& name, const Json& settings);
  // Stores `point` ({"id", "vector", "payload"}) as if upserted.
  void put_point(const std::string& name, const Json& point);
  bool has_collection(const std::string& name) const;
  // The next requests to `method` and `path` (without the query) get `replies`, one each,
  // in order; a nullopt lets the store answer that request itself.
  void inject(const std::string& method, const std::string& path, std::vector<std::optional<FakeReply>> replies);
  // Every later deletion whose filter asks for `value` (the "match" value of a condition, such
  // as one document's index_data_uuid) is answered `reply` and deletes nothing; deletions of
  // other values go on as usual.
  void refuse_deletions_of(const std::string& value, FakeReply reply);
  // The settings a collection was created with; null when it does not exist.
  Json collection_settings(const std::string& name) const;
  // The collection's points in id order (an empty array when it does not exist).
  Json points(const std::string& name) const;

 private:
  struct Collection {
    Json settings;
    std::map<std::string, Json> points;  // by id
  };

  FakeReply answer(const RecordedRequest& request);
  std::optional<FakeReply> control(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Collection> collections_;
  std::map<std::pair<std::string, std::string>, std::deque<std::optional<FakeReply>>> injected_;
  std::map<std::string, FakeReply> refused_deletions_;  // by the value a filter matches
  FakeHttpPeer peer_;  // last: it serves on its own threads once built
};

}  // namespace ai_service::testing
