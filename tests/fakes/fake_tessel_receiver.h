// A fake file-server TCP endpoint: on loopback, one exchange per connection. It reads one
// request frame (an 8-byte little-endian length, then that many bytes; a length above
// 64 MiB, or a peer that closes early, ends the read with what came), records the bytes it
// received, then answers with the next scripted reply, or the default reply once the
// script is used up, and closes the connection.
//
//   FakeTesselReceiver receiver;
//   receiver.script({TcpReply::frame(R"({"ok": true})")});
//   ... sender to 127.0.0.1:receiver.port() ...
//   receiver.received()[0]   // the whole request: prefix and body
//
// With a request log file, each request is also appended to it as one JSON line
// {"length": <the announced length>, "complete": <whether that many bytes came>, "body":
// <the bytes after the prefix, as text>}, so that a test reads what a receiver run as its
// own process got (a sender killed mid-message leaves an incomplete one).
//
// Thread safety: thread-safe. Lifetime: the destructor stops the listener (cutting a held
// connection short) and waits for its thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ai_service::testing {

struct TcpReply {
  std::string bytes;        // written as they are after the request was read
  double hold_seconds = 0;  // keep the connection open (silent) this long before closing

  // A frame: the body's 8-byte little-endian length, then the body.
  static TcpReply frame(std::string_view body);
  // Bytes that need not be a frame (a short prefix, an announced length with less data).
  static TcpReply raw(std::string bytes, double hold_seconds = 0);
};

class FakeTesselReceiver {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port).
  explicit FakeTesselReceiver(int port = 0, std::optional<std::filesystem::path> request_log_file = std::nullopt);
  ~FakeTesselReceiver();
  FakeTesselReceiver(const FakeTesselReceiver&) = delete;
  FakeTesselReceiver& operator=(const FakeTesselReceiver&) = delete;

  int port() const { return port_; }

  // Replies for the next connections, one each, in order.
  void script(std::vector<TcpReply> replies);
  // The reply once the script is used up; a frame {"status": "ok"} by default.
  void set_default(TcpReply reply);

  // The bytes received on each connection, in order of the connections.
  std::vector<std::string> received() const;
  bool wait_for_connections(std::size_t count, double timeout_seconds) const;

 private:
  void serve();
  void exchange(int connection);

  void log_request(const std::string& request) const;

  const std::optional<std::filesystem::path> request_log_file_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<TcpReply> script_;
  TcpReply default_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace ai_service::testing
