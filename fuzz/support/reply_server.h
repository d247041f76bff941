// A loopback TCP (or Unix-domain socket) server that answers every connection with bytes a fuzz target chose: it
// reads the client's request up to its end (as `request_complete` tells), writes the reply
// bytes as they are (framing included), and closes. Receivers' clients are pointed at it so
// that their reply readers see hostile bytes through their real sockets.
//
// Thread safety: set_reply() and the client's call run on the fuzzing thread; the server
// serves one connection at a time on its own thread, which lives as long as the process.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::fuzz {

class ReplyServer {
 public:
  // Whether `received` holds a whole request.
  using RequestComplete = std::function<bool(std::string_view received)>;

  // Listens on 127.0.0.1 at a free port, or on the Unix-domain socket `socket_path` when
  // given, and starts serving.
  explicit ReplyServer(RequestComplete request_complete, std::optional<std::filesystem::path> socket_path = {});
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;

  int port() const noexcept { return port_; }  // 0 on a Unix-domain socket

  // The bytes of the next replies.
  void set_reply(std::string_view reply);

 private:
  void serve();
  void answer(int connection);

  RequestComplete request_complete_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

// An HTTP/1.1 request is complete once its headers and Content-Length bytes of body are in.
bool http_request_complete(std::string_view received);

}  // namespace ai_service::fuzz
