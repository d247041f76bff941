#include "ai_service_server_base/server/reply_writer.h"

#include "ai_service_server_base/server/request_head.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace ai_service_server_base::server {
namespace {

bool wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rc > 0) return true;  // an error or a hang-up counts: the next write tells
    if (rc < 0 && errno != EINTR) return false;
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
  if (framing.close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool write_reply(int fd, const HttpReply& reply, ReplyFraming framing, std::chrono::steady_clock::time_point deadline) {
  const std::string head = reply_head(reply, framing);
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(reply.body.data()), framing.head_only ? 0 : reply.body.size()}};
  int first = 0;
  msghdr message{};
  while (first < 2) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<std::size_t>(2 - first);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd, deadline)) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(sent);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      parts[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

std::string refusal_bytes(int status) {
  const auto reply = detail_reply(status, std::string(reason_phrase(status)));
  return reply_head(reply, ReplyFraming{.close = true}) + reply.body;
}

void send_now(int fd, std::string_view bytes) noexcept {
  [[maybe_unused]] const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace ai_service_server_base::server
