/*
 * Moves bytes between one non-blocking socket and the HTTP library, keeping reads and writes
 * within time limits. A transfer is tried first, and only when the socket would block does the
 * thread wait in poll for what is left of the deadline. Reads take what the connection has already
 * buffered before they ask the socket for more. Waits for input share the request's deadline,
 * while the reply's clock starts at the first writability check or write and then stays fixed.
 */
#include "ai_service_server_base/server/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ai_service_server_base::server {
namespace {

// What one read from the socket asks for when the stream refills its buffer.
constexpr std::size_t kReadChunk = 16 * 1024;

void ip_and_port(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
    port = ntohs(in6.sin6_port);
  } else {
    port = 0;  // a Unix-domain peer has neither
  }
  ip = text;
}

}  // namespace

bool wait_for_socket(int fd, short events, Connection::Clock::time_point deadline) {
  for (;;) {
    // Rounding up matters: with 0.3 ms left the wait is 1 ms, where rounding down would give 0 and
    // end it before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Connection::Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    // The cap keeps the value within poll's int argument. A timeout here returns 0, which goes
    // round the loop and measures the remaining time again.
    const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rc > 0) return true;  // an error or a hang-up counts: the next read or write tells
    if (rc < 0 && errno != EINTR) return false;
  }
}

Connection::~Connection() { ::close(fd); }

// With 100 bytes buffered and 40 consumed, the 60 pending bytes move to the front. Pointers from
// pending_data() taken earlier no longer hold.
void Connection::compact() {
  buffer.erase(0, consumed);
  consumed = 0;
  head_scanned = 0;
}

bool ConnectionStream::is_readable() const {
  return connection_.pending() > 0 || wait_for_socket(connection_.fd, POLLIN, request_deadline_);
}

bool ConnectionStream::is_writable() const { return wait_for_socket(connection_.fd, POLLOUT, reply_deadline()); }

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (size == 0) return 0;
  if (connection_.pending() == 0) {
    // A large read goes straight to the caller; a small one (httplib reads heads a byte at
    // a time) is served from a refilled buffer.
    connection_.compact();
    for (;;) {
      const bool direct = size >= kReadChunk;
      if (!direct) connection_.buffer.resize(kReadChunk);
      const ssize_t got = ::recv(connection_.fd, direct ? ptr : connection_.buffer.data(), direct ? size : kReadChunk, 0);
      // Shrinking to what arrived keeps pending() from counting filler bytes; an error or a close
      // leaves the buffer empty.
      if (!direct) connection_.buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      if (got > 0 && direct) return got;
      if (got >= 0) break;  // data, or the peer closed (0)
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait_for_socket(connection_.fd, POLLIN, request_deadline_)) return -1;
    }
    if (connection_.pending() == 0) return 0;
  }
  const std::size_t n = std::min(size, connection_.pending());
  std::memcpy(ptr, connection_.pending_data(), n);
  // Only the position moves, so byte-wise reads don't shift the buffer: after a 16384-byte refill,
  // a read of 1 leaves 16383 pending.
  connection_.consumed += n;
  return static_cast<ssize_t>(n);
}

// Returns either the full size or -1, even if part was sent before the failure.
ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  const auto deadline = reply_deadline();
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, whose
    // default action ends the process.
    const ssize_t n = ::send(connection_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_socket(connection_.fd, POLLOUT, deadline)) {
      continue;
    }
    return -1;
  }
  return static_cast<ssize_t>(size);
}

Connection::Clock::time_point ConnectionStream::reply_deadline() const {
  if (!replying_) {
    replying_ = true;
    reply_deadline_ =
        Connection::Clock::now() + std::chrono::duration_cast<Connection::Clock::duration>(reply_timeout_);
  }
  return reply_deadline_;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // On failure the unspecified family makes the helper give an empty address and port 0.
  if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) address.ss_family = AF_UNSPEC;
  ip_and_port(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) address.ss_family = AF_UNSPEC;
  ip_and_port(address, ip, port);
}

}  // namespace ai_service_server_base::server
