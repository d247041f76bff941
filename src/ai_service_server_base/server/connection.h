// One client connection of the HTTP server: its socket, the bytes received and not yet
// consumed, where it stands (waiting for a request, receiving one, closing) and since when.
//
// The buffer grows without zero-filling and is kept while the connection is busy, so that a
// kept-alive connection reads each request into memory it already has; the connection reactor
// lets it go when the connection turns idle.
//
// Thread safety: a Connection belongs to one thread at a time (the reactor's, or the worker's
// that serves it). Ownership: it owns its descriptor and closes it when destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace ai_service_server_base::server {

struct Connection {
  using Clock = std::chrono::steady_clock;

  enum class State {
    kIdle,       // no byte of a next request yet
    kReceiving,  // part of a request has arrived
    kClosing,    // the last reply went out and the sending side is shut: input is read and dropped
  };

  // Takes ownership of `fd`, which must be non-blocking.
  Connection(int fd, Clock::time_point now) noexcept : fd(fd), since(now), last_progress(now) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes received and not yet consumed.
  std::size_t pending() const noexcept { return end_ - begin_; }
  std::string_view pending_view() const noexcept { return {data_.get() + begin_, end_ - begin_}; }
  // Drops the first `count` pending bytes (a request that was served), and gives back the
  // share of the body budget that the request held.
  void consume(std::size_t count) noexcept;
  // Takes `bytes` of `budget` for the body of the pending request; false (and nothing taken)
  // when the budget, which holds at most `limit`, has not that much left. `budget` must
  // outlive the connection.
  bool reserve_body(std::atomic<std::size_t>& budget, std::size_t limit, std::size_t bytes) noexcept;
  std::size_t reserved_body() const noexcept { return reserved_; }
  // Frees the buffer; only when nothing is pending.
  void release_buffer() noexcept;

  // Reads what the socket holds into the buffer, at most `limit` bytes, growing the buffer
  // towards `expected` pending bytes (0: unknown) when it is full. Returns the bytes read; 0
  // with `closed` set when the peer closed or the socket failed; 0 alone when nothing waits.
  std::size_t receive(std::size_t limit, std::size_t expected, bool& closed);

  const int fd;
  State state = State::kIdle;
  // kIdle: since the last reply (or the accept); kReceiving: since the first byte of the
  // request; kClosing: since the last reply.
  Clock::time_point since;
  Clock::time_point last_progress;
  // How many pending bytes were searched for the end of the request head without finding it.
  std::size_t head_scanned = 0;
  // Head and body of the pending request once its head is read; 0 before.
  std::size_t request_bytes = 0;
  bool continue_sent = false;  // "100 Continue" went out for the pending request
  bool peer_closed = false;    // the peer sends nothing more
  std::size_t requests_served = 0;

  // The reactor's list of the connections it holds, ordered by their last progress.
  Connection* previous = nullptr;
  Connection* next = nullptr;

 private:
  // Makes room for at least `room` more bytes after the pending ones.
  void make_room(std::size_t room);

  void release_reservation() noexcept;

  std::atomic<std::size_t>* budget_ = nullptr;
  std::size_t reserved_ = 0;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace ai_service_server_base::server
