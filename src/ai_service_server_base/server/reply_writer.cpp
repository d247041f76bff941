#include "ai_service_server_base/server/reply_writer.h"

#include "ai_service_server_base/server/request_head.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace ai_service_server_base::server {
namespace {

// Parts of the queue handed to one sendmsg.
constexpr std::size_t kPartsPerWrite = 64;

// Bytes the socket took; -1 when it failed, 0 when it takes nothing now.
ssize_t send_parts(int fd, iovec* parts, std::size_t count) noexcept {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

std::string reply_head(const HttpReply& reply, ReplyFraming framing) {
  std::string head;
  head.reserve(160);
  auto out = std::back_inserter(head);
  fmt::format_to(out, "HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  if (!reply.content_type.empty()) fmt::format_to(out, "Content-Type: {}\r\n", reply.content_type);
  fmt::format_to(out, "Content-Length: {}\r\n", reply.body.size());
  for (const auto& [name, value] : reply.headers) fmt::format_to(out, "{}: {}\r\n", name, value);
  if (framing.close) {
    head += "Connection: close\r\n";
  } else if (framing.keep_alive) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

std::string refusal_bytes(int status) {
  const auto reply = detail_reply(status, std::string(reason_phrase(status)));
  return reply_head(reply, ReplyFraming{.close = true}) + reply.body;
}

bool ReplyQueue::send(int fd, std::string head, std::string body) {
  if (empty()) {
    // The usual case: the socket takes the whole reply at once, straight from its strings.
    iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    std::size_t sent = 0;
    const std::size_t total = head.size() + body.size();
    while (sent < total) {
      const std::size_t first = sent < head.size() ? 0 : 1;
      const ssize_t n = send_parts(fd, parts + first, 2 - first);
      if (n < 0) return false;
      if (n == 0) break;
      sent += static_cast<std::size_t>(n);
      parts[0] = {head.data() + std::min(sent, head.size()), head.size() - std::min(sent, head.size())};
      const std::size_t into_body = sent > head.size() ? sent - head.size() : 0;
      parts[1] = {body.data() + into_body, body.size() - into_body};
    }
    if (sent == total) return true;
    push(std::move(head));
    push(std::move(body));
    drop_sent(sent);
    return true;
  }
  push(std::move(head));
  push(std::move(body));
  return flush(fd, unsent_);
}

bool ReplyQueue::flush(int fd, std::size_t max_bytes) {
  std::size_t written = 0;
  while (!empty() && written < max_bytes) {
    iovec parts[kPartsPerWrite];
    std::size_t count = 0;
    std::size_t asked = 0;
    for (auto part = parts_.begin(); part != parts_.end() && count < kPartsPerWrite && asked < max_bytes - written;
         ++part) {
      const std::size_t skip = count == 0 ? offset_ : 0;
      const std::size_t length = std::min(part->size() - skip, max_bytes - written - asked);
      parts[count++] = {part->data() + skip, length};
      asked += length;
    }
    const ssize_t n = send_parts(fd, parts, count);
    if (n < 0) return false;
    drop_sent(static_cast<std::size_t>(n));
    written += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) break;  // the socket is full
  }
  return true;
}

void ReplyQueue::push(std::string bytes) {
  if (bytes.empty()) return;
  unsent_ += bytes.size();
  parts_.push_back(std::move(bytes));
}

void ReplyQueue::drop_sent(std::size_t count) noexcept {
  unsent_ -= count;
  while (count > 0) {
    const std::size_t left = parts_.front().size() - offset_;
    if (count < left) {
      offset_ += count;
      return;
    }
    count -= left;
    offset_ = 0;
    parts_.pop_front();
  }
  if (parts_.empty()) offset_ = 0;
}

}  // namespace ai_service_server_base::server
