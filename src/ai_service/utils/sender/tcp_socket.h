// A blocking IPv4 TCP stream socket whose every step (connecting, each send, each read) is
// bounded by a time-out, closed when the object goes away.
//
// Failures of the operating system are std::system_error with its code (a step that runs
// out of time gives std::errc::timed_out); a host name that does not resolve is a
// std::runtime_error.
//
// Thread safety: one socket per thread. Ownership: the object owns its descriptor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ai_service::utils::sender {

class TcpSocket {
 public:
  // An owned descriptor (-1: none).
  explicit TcpSocket(int fd = -1) noexcept : fd_(fd) {}
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Resolves `host` (a name or an IPv4 address) and connects within `timeout_seconds`
  // (fractions allowed); the socket then keeps that time-out for its sends and reads.
  static TcpSocket connect(const std::string& host, int port, double timeout_seconds);

  int fd() const noexcept { return fd_; }

  // Sets the time-out of every later send and read.
  void set_timeout(double seconds);
  // Sends all of `data`, a broken connection as an error (never SIGPIPE).
  void send_all(std::string_view data);
  // One read of at most `max_bytes`; returns the number of bytes read, 0 once the peer has
  // closed.
  std::size_t receive_some(char* buffer, std::size_t max_bytes);

 private:
  int fd_;
};

}  // namespace ai_service::utils::sender
