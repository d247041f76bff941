/*
 * Answers socket connections one at a time on a detached thread. The constructor binds and listens
 * before that thread starts, so a client may connect as soon as construction returns. Each
 * connection is read until the completeness callback accepts the bytes, then sent a copy of the
 * current reply. The reply text is what changes after start-up, hence the mutex; set it before the
 * client call that should receive it. The thread keeps using the object, so the object must never
 * be destroyed.
 */
#include "fuzz/support/reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ai_service::fuzz {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

ReplyServer::ReplyServer(RequestComplete request_complete, std::optional<std::filesystem::path> socket_path)
    : request_complete_(std::move(request_complete)) {
  listener_ = ::socket(socket_path ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  if (socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path->string();
    // The size must be strictly smaller than the array, so that the zeroed address keeps a
    // terminating null after the copied path.
    if (path.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    // Binding to a path that already exists fails, so a socket file left by an earlier run goes
    // first.
    std::filesystem::remove(*socket_path);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    // The port was left at zero, which lets the kernel choose a free one; getsockname reads back
    // its choice.
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    port_ = ntohs(address.sin_port);
  }
  if (::listen(listener_, 16) != 0) fail("listen");
  std::thread([this] { serve(); }).detach();
}

void ReplyServer::set_reply(std::string_view reply) {
  std::lock_guard lock(mutex_);
  reply_.assign(reply);
}

void ReplyServer::serve() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void ReplyServer::answer(int connection) {
  std::string received;
  char buffer[16 * 1024];
  while (!request_complete_(received)) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    // Zero means the client closed before its request was complete; it then gets no reply.
    if (got <= 0) return;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock is not held during a slow send.
    reply = reply_;
  }
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // May take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a process-ending SIGPIPE.
    const ssize_t put = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(connection, SHUT_WR);
  // Wait for the client to close, so that closing here sends no reset over unread bytes.
  while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
  }
}

bool http_request_complete(std::string_view received) {
  const auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  const std::string headers = lower(received.substr(0, end));
  std::size_t body_length = 0;
  // The leading line break ties the match to the start of a header line, so "x-content-length:"
  // does not count. Without the header the body length stays 0.
  if (const auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of the searched text, line break and colon included; strtoull skips the
    // blank after it.
    body_length = std::strtoull(headers.c_str() + at + 17, nullptr, 10);
  }
  // With the blank line found at 100 and a length of 5, the request is complete at 109 bytes.
  return received.size() >= end + 4 + body_length;
}

}  // namespace ai_service::fuzz
