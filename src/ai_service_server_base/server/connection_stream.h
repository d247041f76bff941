// One client connection of the HTTP server, and the stream through which a worker reads one
// request from it and writes the reply, each within a deadline for the whole.
//
// A Connection owns its socket (non-blocking) and the bytes received and not yet consumed:
// the connection reactor reads a request's first bytes into it without a worker, and the
// worker's ConnectionStream consumes them before it reads more from the socket. Bytes past the
// request (a pipelined next request) stay for the next round.
//
// Thread safety: a Connection belongs to one thread at a time (the reactor's, or the worker's
// that serves it); a ConnectionStream lives on the worker's stack.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace ai_service_server_base::server {

struct Connection {
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `fd`, which must be non-blocking.
  explicit Connection(int fd, Clock::time_point now) : fd(fd), idle_since(now) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes received and not yet consumed.
  std::size_t pending() const noexcept { return buffer.size() - consumed; }
  const char* pending_data() const noexcept { return buffer.data() + consumed; }
  // Drops the consumed bytes from the buffer.
  void compact();

  const int fd;
  std::string buffer;
  std::size_t consumed = 0;
  // Bytes after `consumed` known to hold no end of the request head.
  std::size_t head_scanned = 0;
  // True from the first byte of a request until it has been served.
  bool receiving = false;
  Clock::time_point idle_since;
  Clock::time_point request_started;
  std::size_t requests_served = 0;
};

// httplib's view of a Connection for one request: reads fail once `request_deadline` has
// passed, and writes fail once `reply_timeout` has passed since the first write.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, Connection::Clock::time_point request_deadline,
                   std::chrono::duration<double> reply_timeout)
      : connection_(connection), request_deadline_(request_deadline), reply_timeout_(reply_timeout) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.fd; }

 private:
  Connection::Clock::time_point reply_deadline() const;

  Connection& connection_;
  const Connection::Clock::time_point request_deadline_;
  const std::chrono::duration<double> reply_timeout_;
  mutable Connection::Clock::time_point reply_deadline_{};
  mutable bool replying_ = false;
};

// Waits until `fd` has one of `events` (poll(2) flags) or `deadline` passes; true when it has.
bool wait_for_socket(int fd, short events, Connection::Clock::time_point deadline);

}  // namespace ai_service_server_base::server
