// One client connection of the HTTP server: its socket, the bytes received and not yet
// consumed, the bytes of its replies not yet sent, where it stands (waiting for a request,
// receiving one, closing) and since when; and the bound on the request bodies that all
// connections hold.
//
// The buffer of received bytes grows without zero-filling and is kept while the connection
// is busy, so that a kept-alive connection reads each request into memory it already has;
// a request whose body length is known gets a buffer of its whole size at once, never one
// regrown and copied. The connection reactor lets the buffer go when the connection turns
// idle, and a large one goes as soon as its request is consumed.
//
// Thread safety: a Connection belongs to one thread at a time (the reactor's, or the worker's
// that serves it). BodyBudget is thread-safe. Ownership: a Connection owns its descriptor and
// closes it when destroyed.
#pragma once

#include "ai_service_server_base/server/reply_writer.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ai_service_server_base::server {

// The shares of request bodies held by all connections, within a limit; bodies announcing
// `small_body_bytes` or less may use all of it, larger ones all but `small_reserve`.
class BodyBudget {
 public:
  BodyBudget(std::size_t limit, std::size_t small_body_bytes, std::size_t small_reserve) noexcept
      : limit_(limit), small_body_bytes_(small_body_bytes), large_limit_(limit > small_reserve ? limit - small_reserve : 0) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` for a body announcing `announced` bytes; false (and nothing taken) when
  // they do not fit.
  bool take(std::size_t bytes, std::size_t announced) noexcept;
  // Gives back what take(bytes, announced) took.
  void give_back(std::size_t bytes, std::size_t announced) noexcept;
  // Bytes held now.
  std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  // True once after large bodies were taken and all of them have been given back since.
  bool burst_ended() noexcept;

 private:
  static bool add_within(std::atomic<std::size_t>& counter, std::size_t limit, std::size_t bytes) noexcept;

  const std::size_t limit_;
  const std::size_t small_body_bytes_;
  const std::size_t large_limit_;
  std::atomic<std::size_t> held_ = 0;
  std::atomic<std::size_t> large_held_ = 0;
  std::atomic<bool> large_taken_ = false;
};

struct Connection {
  using Clock = std::chrono::steady_clock;

  enum class State {
    kIdle,       // no byte of a next request yet
    kReceiving,  // part of a request has arrived
    kClosing,    // the last reply is going or went out: input is read and dropped
  };

  // Takes ownership of `fd`, which must be non-blocking.
  Connection(int fd, Clock::time_point now) noexcept : fd(fd), since(now), last_progress(now), output_progress(now) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes received and not yet consumed.
  std::size_t pending() const noexcept { return end_ - begin_; }
  std::string_view pending_view() const noexcept { return {data_.get() + begin_, end_ - begin_}; }
  // Drops the first `count` pending bytes (a request that was served), gives back the share
  // of the body budget that the request held, and lets a large buffer go once nothing is
  // pending.
  void consume(std::size_t count) noexcept;
  // Takes a share of `budget` for the body of the pending request, which announces
  // `announced` bytes: `bytes` of it now. False (and nothing taken) when the budget has not
  // that much left. `budget` must outlive the connection.
  bool reserve_body(BodyBudget& budget, std::size_t announced, std::size_t bytes) noexcept;
  // Grows the share to `bytes` (the announced length at most); false when the budget has not
  // that much left.
  bool grow_body_share(std::size_t bytes) noexcept;
  // The announced length of the body that holds a share; 0 when none does.
  std::size_t announced_body() const noexcept { return announced_; }
  std::size_t body_share() const noexcept { return reserved_; }
  // Frees the buffer; only when nothing is pending.
  void release_buffer() noexcept;
  std::size_t capacity() const noexcept { return capacity_; }

  // Reads what the socket holds into the buffer, at most `limit` bytes and, when `expected`
  // (the size of the pending request; 0: unknown) is known, no further than its end; the
  // buffer is then sized for the whole request at once. Returns the bytes read; 0 with
  // `closed` set when the peer closed or the socket failed; 0 alone when nothing waits.
  std::size_t receive(std::size_t limit, std::size_t expected, bool& closed);

  const int fd;
  State state = State::kIdle;
  // kIdle: since the last reply (or the accept); kReceiving: since the first byte of the
  // request; kClosing: since the last reply.
  Clock::time_point since;
  Clock::time_point last_progress;
  // When the reply bytes queued in `output` last moved (or were queued), and how many bytes
  // the socket itself held unread by the client then: a client that reads slowly drains the
  // socket long before the socket asks for more.
  Clock::time_point output_progress;
  std::size_t socket_unsent = 0;
  // When the pending request's share of the body budget was taken.
  Clock::time_point body_since;
  // How many pending bytes were searched for the end of the request head without finding it.
  std::size_t head_scanned = 0;
  // Head and body of the pending request once its head is read; 0 before.
  std::size_t request_bytes = 0;
  bool continue_sent = false;  // "100 Continue" went out for the pending request
  bool peer_closed = false;    // the peer sends nothing more
  bool write_shut = false;     // the sending side is shut
  std::size_t requests_served = 0;
  // Reply bytes the client has not taken yet.
  ReplyQueue output;

  // The reactor's list of the connections it holds, ordered by their last progress, and
  // what its epoll watches of this one.
  Connection* previous = nullptr;
  Connection* next = nullptr;
  bool watched = false;
  std::uint32_t events = 0;

 private:
  // Makes room for at least `room` more bytes after the pending ones; exactly that much when
  // `exact`, else the buffer at least doubles.
  void make_room(std::size_t room, bool exact);

  void release_reservation() noexcept;

  BodyBudget* budget_ = nullptr;
  std::size_t announced_ = 0;
  std::size_t reserved_ = 0;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace ai_service_server_base::server
