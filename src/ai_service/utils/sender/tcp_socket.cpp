/*
 * Wraps one socket descriptor and turns the outcome of each system call into a byte count or an
 * exception. Connecting is done in non-blocking mode, so that poll can limit the wait; the socket
 * then goes back to blocking mode, where the kernel's send and receive time-outs limit each call.
 * Both kinds of expiry are reported as ETIMEDOUT, and calls interrupted by a signal are repeated.
 */
#include "ai_service/utils/sender/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ai_service::utils::sender {
namespace {

// The generic category makes the code comparable with std::errc values and lets callers test for
// plain errno numbers.
[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

timeval to_timeval(double seconds) {
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(seconds > 0)) seconds = 0.001;  // a zero time-out would mean "wait for ever"
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>(std::lround((seconds - static_cast<double>(tv.tv_sec)) * 1e6));
  // Rounding can reach a full second: 2.9999997 gives 2 s and 1000000 us, which becomes 3 s and 0
  // us. The kernel rejects a microsecond part of 1000000.
  if (tv.tv_usec >= 1000000) {
    ++tv.tv_sec;
    tv.tv_usec -= 1000000;
  }
  return tv;
}

sockaddr_in resolve(const std::string& host, int port) {
  addrinfo hints{};
  // IPv4 only, which is what makes the copy into a sockaddr_in below fit.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    throw std::runtime_error(fmt::format("cannot resolve {}: {}", host, ::gai_strerror(rc)));
  }
  sockaddr_in address{};
  // Takes the first address found, and has to copy it before the list is freed.
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  // No service was passed to the lookup, so the port is filled in here, in network byte order.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket TcpSocket::connect(const std::string& host, int port, double timeout_seconds) {
  // Has to precede the narrowing to 16 bits in resolve, where 65536 would become 0.
  if (port < 0 || port > 65535) throw std::invalid_argument(fmt::format("port out of range: {}", port));
  const sockaddr_in address = resolve(host, port);
  // Owned from the start, so every throw below closes the descriptor.
  TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd_ < 0) throw_errno(errno, "cannot create a socket");

  if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw_errno(errno, fmt::format("cannot connect to {}:{}", host, port));
    pollfd waiting{socket.fd_, POLLOUT, 0};
    const timeval tv = to_timeval(timeout_seconds);
    // Microseconds are rounded up to whole milliseconds: 1500 us waits 2 ms, not 1.
    const int millis = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
    int ready;
    do {
      ready = ::poll(&waiting, 1, millis);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) throw_errno(errno, fmt::format("cannot connect to {}:{}", host, port));
    // poll does not set errno when time runs out, so the code is supplied here.
    if (ready == 0) throw_errno(ETIMEDOUT, fmt::format("cannot connect to {}:{}", host, port));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    // Writable only means that the attempt has ended; a refused connection shows up in SO_ERROR.
    if (error != 0) throw_errno(error, fmt::format("cannot connect to {}:{}", host, port));
  }
  // Blocking again; each later step is bounded by the socket's own time-outs.
  ::fcntl(socket.fd_, F_SETFL, ::fcntl(socket.fd_, F_GETFL) & ~O_NONBLOCK);
  socket.set_timeout(timeout_seconds);
  return socket;
}

void TcpSocket::set_timeout(double seconds) {
  const timeval tv = to_timeval(seconds);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    throw_errno(errno, "cannot set the socket time-out");
  }
}

void TcpSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // On a blocking socket, EAGAIN means that the time-out set by set_timeout has expired.
      throw_errno(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno, "cannot send");
    }
    // The kernel may take only part: if 60 of 100 bytes went out, the loop sends the other 40.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Pass a max_bytes above zero: a read of zero bytes also returns 0 and would look like a closed
// peer.
std::size_t TcpSocket::receive_some(char* buffer, std::size_t max_bytes) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, max_bytes, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw_errno(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno, "cannot receive");
  }
}

}  // namespace ai_service::utils::sender
