// A client socket driven byte by byte, for tests and benchmarks that must behave as no HTTP
// library would: send half a request, trickle it, keep a connection idle, pipeline requests.
// Loopback TCP or a Unix-domain socket only.
//
//   RawConnection connection = RawConnection::tcp(port);
//   connection.send("GET /version HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string reply = connection.receive_for(std::chrono::seconds(1));
//
// Header-only, so that benchmarks use it without the test libraries.
// Thread safety: not thread-safe; one owner. The destructor closes the socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ai_service::testing {

class RawConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to 127.0.0.1:`port`; throws std::runtime_error when it cannot.
  static RawConnection tcp(int port) {
    RawConnection connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connection.connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return connection;
  }

  static RawConnection unix_socket(const std::filesystem::path& path) {
    RawConnection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    connection.connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return connection;
  }

  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection& operator=(RawConnection&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~RawConnection() { close(); }

  // False when the peer has reset or closed the connection (the bytes may be lost).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives within `wait` (until the peer closes, at the latest).
  std::string receive_for(Clock::duration wait) {
    std::string received;
    const auto deadline = Clock::now() + wait;
    while (receive_some(received, deadline)) {
    }
    return received;
  }

  // Reads until `received` holds `marker`, the peer closes, or `wait` passes.
  std::string receive_until(std::string_view marker, Clock::duration wait) {
    std::string received;
    const auto deadline = Clock::now() + wait;
    while (received.find(marker) == std::string::npos && receive_some(received, deadline)) {
    }
    return received;
  }

  // Reads like a slow client: at most `chunk` bytes, then a `pause`, until `done(received)`
  // holds, the peer closes or `wait` passes.
  std::string receive_slowly(std::size_t chunk, Clock::duration pause,
                             const std::function<bool(const std::string&)>& done, Clock::duration wait) {
    std::string received;
    std::string buffer(chunk, '\0');
    const auto deadline = Clock::now() + wait;
    while (!done(received) && Clock::now() < deadline) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        peer_closed_ = true;
        break;
      }
      if (n > 0) received.append(buffer.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
    return received;
  }

  // True when the peer closed (or reset) the connection within `wait`; bytes that arrive
  // first are discarded.
  bool closed_within(Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    std::string ignored;
    while (receive_some(ignored, deadline)) ignored.clear();
    return peer_closed_;
  }

  int fd() const noexcept { return fd_; }

 private:
  explicit RawConnection(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }

  void connect(const sockaddr* address, socklen_t length) {
    if (::connect(fd_, address, length) != 0) throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }

  // Appends what arrives before `deadline`; false once the peer closed or time is up.
  bool receive_some(std::string& received, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[16 * 1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      peer_closed_ = true;
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  void close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool peer_closed_ = false;
};

}  // namespace ai_service::testing
