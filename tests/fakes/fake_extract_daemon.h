// A fake of the Ondrel daemon's content extraction, on the fake peers' core (FakeHttpPeer) on
// a Unix-domain socket: POST "/v1/files/extract" is answered by the reply set for the
// request body's "id" (an archive, an error status, a reply that breaks off), any other
// request by 404. Every request is recorded (method, path, Content-Type, body bytes).
//
//   FakeExtractDaemon daemon(dir / "daemon.sock");
//   daemon.reply_for("c1", FakeExtractDaemon::archive(tar.bytes()));
//   ... task.unix_socket_path = daemon.socket_path().string(); ...
//   EXPECT_EQ(daemon.peer().requests()[0].body, R"({"id":"c1","type":"pdf","payload":"p"})");
//
// Thread safety: thread-safe; replies may be set while requests run.
// Lifetime: as FakeHttpPeer (the destructor stops serving and removes the socket file).
#pragma once

#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/fake_reply.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ai_service::testing {

class FakeExtractDaemon {
 public:
  // Serving when the constructor returns; throws std::runtime_error when the socket cannot
  // be bound.
  explicit FakeExtractDaemon(std::filesystem::path socket_path);

  // The reply to the extraction of `id`, from now on.
  void reply_for(const std::string& id, FakeReply reply);

  // A tar archive (any compression) as the reply body, byte for byte.
  static FakeReply archive(std::string bytes);
  // The parsed document "info.json" of an archive: its content kind (such as "pdf",
  // "plain_text", "image") and its blocks.
  static std::string info_json(const std::string& kind, Json blocks);
  // One block of it, of `type` ("text", "image", "raw_file"), with `key` ("text",
  // "image_path", "file_path") set to `value`, no highlight and no metadata.
  static Json block(const std::string& type, const std::string& key, const std::string& value);

  const std::filesystem::path& socket_path() const { return socket_path_; }
  FakeHttpPeer& peer() { return *peer_; }

 private:
  struct Replies {
    std::mutex mutex;
    std::map<std::string, FakeReply> by_id;
  };

  std::filesystem::path socket_path_;
  std::shared_ptr<Replies> replies_ = std::make_shared<Replies>();
  std::unique_ptr<FakeHttpPeer> peer_;
};

}  // namespace ai_service::testing
