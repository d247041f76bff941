// Writing replies onto a connection's socket: the status line and headers of an HttpReply,
// always framed by Content-Length, and its body, in one system call where the socket takes it.
//
//   write_reply(fd, reply, ReplyFraming{.close = true}, deadline);
//
// Thread safety: pure functions of their arguments; a socket is written by one thread at a time.
#pragma once

#include "ai_service_server_base/server/http_reply.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ai_service_server_base::server {

struct ReplyFraming {
  bool close = false;      // "Connection: close": the connection ends after this reply
  bool head_only = false;  // the reply to HEAD: the headers of the reply, not its body
};

// The status line and headers of `reply`, blank line included.
std::string reply_head(const HttpReply& reply, ReplyFraming framing);

// Writes the whole reply to the non-blocking socket `fd`, waiting for it to take more while
// `deadline` has not passed. False when the peer went away or the deadline passed first.
bool write_reply(int fd, const HttpReply& reply, ReplyFraming framing, std::chrono::steady_clock::time_point deadline);

// The server's own refusal {"detail": "<reason phrase>"} under `status`, with "Connection:
// close", as bytes to send.
std::string refusal_bytes(int status);

// Sends what the socket takes at once, without waiting: for the short replies of a
// connection that is closed next. The client may be gone or not reading.
void send_now(int fd, std::string_view bytes) noexcept;

}  // namespace ai_service_server_base::server
