// Writing replies onto a connection's socket: the status line and headers of an HttpReply,
// always framed by Content-Length, and the queue of reply bytes that a client has not taken
// yet. Nothing here waits for a client: what the socket does not take at once stays queued,
// in order, until the owner of the connection writes it when the socket drains.
//
//   ReplyQueue output;
//   if (!output.send(fd, reply_head(reply, ReplyFraming{.close = true}), std::move(reply.body))) { peer gone }
//   while (!output.empty()) { wait for EPOLLOUT; output.flush(fd, slice); }
//
// Thread safety: reply_head and refusal_bytes are pure functions. A ReplyQueue belongs to one
// thread at a time, like the connection it serves.
#pragma once

#include "ai_service_server_base/server/http_reply.h"

#include <cstddef>
#include <deque>
#include <string>

namespace ai_service_server_base::server {

struct ReplyFraming {
  bool close = false;       // "Connection: close": the connection ends after this reply
  bool keep_alive = false;  // "Connection: keep-alive": an HTTP/1.0 connection that stays open
  bool head_only = false;   // the reply to HEAD: the headers of the reply, not its body
};

// The status line and headers of `reply`, blank line included.
std::string reply_head(const HttpReply& reply, ReplyFraming framing);

// The server's own refusal {"detail": "<reason phrase>"} under `status`, with "Connection:
// close", as bytes to send.
std::string refusal_bytes(int status);

// The bytes of one connection's replies that its socket has not taken yet.
class ReplyQueue {
 public:
  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Sends `head` and then `body` after whatever is queued, on the non-blocking socket `fd`,
  // without waiting: what the socket does not take now is kept for flush(). When nothing is
  // queued and the socket takes both, nothing is copied or kept. False when the peer is gone.
  bool send(int fd, std::string head, std::string body = {});

  // Writes queued bytes, about `max_bytes` at most, without waiting. False when the peer is
  // gone.
  bool flush(int fd, std::size_t max_bytes);

  std::size_t unsent() const noexcept { return unsent_; }
  bool empty() const noexcept { return unsent_ == 0; }

 private:
  void push(std::string bytes);
  void drop_sent(std::size_t count) noexcept;

  std::deque<std::string> parts_;
  std::size_t offset_ = 0;  // bytes of parts_.front() already sent
  std::size_t unsent_ = 0;
};

}  // namespace ai_service_server_base::server
