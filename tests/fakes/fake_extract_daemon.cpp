/*
 * Serves extraction requests on a Unix-domain socket by looking up the id from the JSON body in a
 * table of prepared replies, and builds the archive replies and documents that tests put there.
 * The table is shared between the test, which fills it, and the responder, which the peer runs
 * while serving, so both sides take its mutex.
 */
#include "tests/fakes/fake_extract_daemon.h"

#include "ai_service_common/record/json.h"

#include <utility>

namespace ai_service::testing {

FakeExtractDaemon::FakeExtractDaemon(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {
  // The lambda holds its own shared_ptr to the table, not a pointer to this object, so the table
  // lives as long as the responder does. The table already exists here, before the peer starts
  // serving.
  peer_ = std::make_unique<FakeHttpPeer>(FakePeerOptions{.socket_path = socket_path_},
                                         [replies = replies_](const RecordedRequest& request) {
                                           const FakeReply not_found = FakeReply::json({{"detail", "Not Found"}}, 404);
                                           if (request.method != "POST" || request.path != "/v1/files/extract")
                                             return not_found;
                                           Json body;
                                           try {
                                             body = ai_service_common::record::parse_json(request.body);
                                           } catch (const ai_service_common::record::MalformedJsonError&) {
                                             return not_found;
                                           }
                                           // The object check comes first because a valid JSON
                                           // body may also be an array or a plain value, which has
                                           // no "id" to look up.
                                           if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
                                             return not_found;
                                           std::lock_guard lock(replies->mutex);
                                           const auto it = replies->by_id.find(body["id"].get<std::string>());
                                           // The reply is copied while the lock is held and stays
                                           // in the table, so repeated requests for one id get the
                                           // same reply.
                                           return it != replies->by_id.end() ? it->second : not_found;
                                         });
}

void FakeExtractDaemon::reply_for(const std::string& id, FakeReply reply) {
  std::lock_guard lock(replies_->mutex);
  // Setting a reply for an id that already has one replaces it.
  replies_->by_id[id] = std::move(reply);
}

FakeReply FakeExtractDaemon::archive(std::string bytes) {
  return FakeReply::text(std::move(bytes), 200, "application/octet-stream");
}

std::string FakeExtractDaemon::info_json(const std::string& kind, Json blocks) {
  return Json{{"index_content_type", kind}, {"blocks", std::move(blocks)}}.dump();
}

Json FakeExtractDaemon::block(const std::string& type, const std::string& key, const std::string& value) {
  // Each inner pair starts with a string, so the list becomes a JSON object: block("text", "text",
  // "hi") has block_type "text", text "hi", and null highlight and metadata.
  return Json{{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", type}, {key, value}};
}

}  // namespace ai_service::testing
