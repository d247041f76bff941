// The core of the fake HTTP peers: a real HTTP server on loopback TCP (plain or HTTPS with
// test certificates) or on a Unix-domain socket, whose replies are scripted per route
// (method and path, query excluded) or computed from the request, and which records every
// request it gets (method, path, raw target, Content-Type, body bytes) before answering.
//
//   FakeHttpPeer peer({.socket_path = dir / "daemon.sock"});
//   peer.script("POST", "/v1/embeddings/save", {FakeReply::json({{"ok", false}}, 500)});
//   ... code under test ...
//   EXPECT_EQ(peer.requests()[0].content_type, "application/json");
//
// A reply is chosen in this order: the route's queued replies (one per request), the
// route's default, the responder given at construction, 404 {"detail":"Not Found"}. A route
// may also be narrowed to requests whose body contains a given text (one form field of a
// form-encoded body, say); a request takes its reply from such a route first, when one has
// a reply for it, and otherwise from the route for any body.
//
// Thread safety: thread-safe; scripting and reading the log may happen while requests run.
// Lifetime: the destructor stops serving (cutting delayed replies short), waits for its
// threads and removes its socket file.
#pragma once

#include "tests/fakes/fake_reply.h"
#include "tests/fakes/test_certificates.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}

namespace ai_service::testing {

struct FakePeerOptions {
  // Listen on this Unix-domain socket (a stale file there is removed first); TCP when empty.
  std::optional<std::filesystem::path> socket_path;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Serve HTTPS with this key and certificate (TCP only); plain HTTP when null. The
  // credentials must outlive the peer.
  const ServerCredentials* tls = nullptr;
  // Also append every recorded request to this file as one JSON line ({"method", "path",
  // "body"}), so that the log outlives the process.
  std::optional<std::filesystem::path> request_log_file;
};

class FakeHttpPeer {
 public:
  using Responder = std::function<FakeReply(const RecordedRequest&)>;
  // Sees every request first; a reply it returns is sent at once and the request is not
  // recorded (the control routes of a fake program).
  using ControlHandler = std::function<std::optional<FakeReply>(const RecordedRequest&)>;

  // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
  explicit FakeHttpPeer(FakePeerOptions options, Responder responder = {}, ControlHandler control = {});
  ~FakeHttpPeer();
  FakeHttpPeer(const FakeHttpPeer&) = delete;
  FakeHttpPeer& operator=(const FakeHttpPeer&) = delete;

  void stop();

  // `body_contains`, when not empty, narrows the route to requests whose body contains it.
  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies,
              const std::string& body_contains = {});
  void set_default(const std::string& method, const std::string& path, FakeReply reply,
                   const std::string& body_contains = {});
  void reset_script();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();
  bool wait_for_requests(std::size_t count, double timeout_seconds) const;

  int port() const;  // the bound TCP port; 0 for a Unix-domain socket
  const FakePeerOptions& options() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Answers `res` with `reply` (its status, body, content type and misbehaviours); the delay
// is the caller's.
void send_fake_reply(httplib::Response& res, const FakeReply& reply);

}  // namespace ai_service::testing
