#include "ai_service_server_base/server/connection_reactor.h"

#include "ai_service_server_base/server/connection.h"
#include "ai_service_server_base/server/reply_writer.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ai_service_server_base::server {
namespace {

using Clock = Connection::Clock;

// Descriptors kept free for everything else the process opens (files, peers, logs).
constexpr rlim_t kReservedDescriptors = 256;
// A listener that ran out of descriptors rests this long before it accepts again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections accepted in one round, so that a flood of newcomers does not starve the reads
// of the connections already held.
constexpr int kAcceptBatch = 64;
// Bytes read from, or written to, one connection in one round, for the same reason: a large
// upload or download takes its turn with everyone else.
constexpr std::size_t kSlice = 64 * 1024;
// Connections served in one round: a round stays short, so that a newcomer is accepted soon.
constexpr std::size_t kEventsPerRound = 64;
// Deadlines are checked in rounds at most this often.
constexpr auto kSweepGrain = std::chrono::milliseconds(50);
// Memory that a burst of large bodies or replies left free is handed back to the system this
// long after the burst, and at most this often.
constexpr auto kTrimInterval = std::chrono::seconds(1);
// Memory worth handing back: what connections let go (buffers, replies queued for slow
// clients) since the last time.
constexpr std::size_t kTrimWorth = 16 * 1024 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Clock::duration to_clock(ConnectionLimits::Seconds seconds) {
  return std::chrono::duration_cast<Clock::duration>(seconds);
}

std::size_t fit_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                                : limit.rlim_cur / 2;
  return std::max<std::size_t>(1, std::min<std::size_t>(wanted, room));
}

// Bytes the socket holds that the client has not taken yet.
std::size_t socket_unsent(int fd) {
  int bytes = 0;
  return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

FramingLimits framing_of(const ConnectionLimits& limits) {
  FramingLimits framing;
  framing.max_head_bytes = limits.max_head_bytes;
  framing.max_header_line_bytes = limits.max_header_line_bytes;
  framing.max_body_bytes = limits.max_body_bytes;
  return framing;
}

// What a worker hands back with a connection.
enum class Outcome {
  kHold,   // the reactor writes what is left of its replies and waits for its next request
  kClose,  // close it now: the peer went away
  kLinger  // its last reply is queued: send it, shut the sending side, drop what comes, close
};

// What the workers share with the reactor. Held by shared_ptr so that workers left running
// after a drain that timed out keep it alive.
struct WorkerShare {
  WorkerShare(ConnectionReactor::Answer answer, const ConnectionLimits& limits)
      : answer(std::move(answer)),
        limits(limits),
        framing(framing_of(limits)),
        wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        body_budget(limits.max_buffered_body_bytes, limits.small_body_bytes, limits.small_body_reserve) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create an eventfd");
  }
  ~WorkerShare() { ::close(wake_fd); }

  void wake() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof(one));
  }

  void work() {
    for (;;) {
      std::unique_ptr<Connection> connection;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return !jobs.empty() || finished || trim_wanted; });
        if (trim_wanted) {
          // Walks every arena of the allocator, taking each one's lock in turn: kept off the
          // reactor's thread.
          trim_wanted = false;
          lock.unlock();
          ::malloc_trim(0);
          continue;
        }
        if (jobs.empty()) return;
        connection = std::move(jobs.front());
        jobs.pop_front();
        queued.store(jobs.size(), std::memory_order_relaxed);
      }
      Outcome outcome = Outcome::kClose;
      try {
        outcome = serve(*connection);
      } catch (...) {
        outcome = Outcome::kClose;  // the connection goes; the server goes on
      }
      {
        std::lock_guard lock(mutex);
        served.emplace_back(std::move(connection), outcome);
      }
      wake();
    }
  }

  // Queues the refusal `status` as the connection's last reply.
  static Outcome refuse(Connection& connection, int status) {
    return connection.output.send(connection.fd, refusal_bytes(status)) ? Outcome::kLinger : Outcome::kClose;
  }

  // Answers the whole requests buffered on the connection, and the ones that follow quickly.
  // Never waits for the client to read: what its socket does not take is left to the reactor.
  Outcome serve(Connection& connection) {
    for (;;) {
      while (connection.pending() > 0 && connection.output.unsent() <= limits.max_unsent_reply_bytes) {
        const auto framed = frame_request(connection.pending_view(), connection.head_scanned, framing);
        if (framed.refusal) return refuse(connection, framed.refusal->status);
        if (!framed.head) break;
        const RequestHead& head = *framed.head;
        // The reactor reads the rest of a request (and takes its share of the body budget).
        const std::size_t request_bytes = head.size + head.content_length;
        if (connection.pending() < request_bytes) break;
        if (head.content_length > 0) {
          // The whole body is here: its share is its length.
          const bool shared = connection.announced_body() > 0
                                  ? connection.grow_body_share(head.content_length)
                                  : connection.reserve_body(body_budget, head.content_length, head.content_length);
          if (!shared) return refuse(connection, 503);
        }
        const bool last = head.close || stopping.load(std::memory_order_relaxed) ||
                          connection.requests_served + 1 >= limits.max_requests_per_connection;
        HttpReply reply;
        try {
          reply = answer(head, connection.pending_view().substr(head.size, head.content_length));
        } catch (...) {
          reply = detail_reply(500, "Internal Server Error");
        }
        const ReplyFraming reply_framing{
            .close = last, .keep_alive = !last && head.minor_version == 0, .head_only = head.method == "HEAD"};
        std::string reply_bytes = reply_head(reply, reply_framing);
        if (reply_framing.head_only) reply.body.clear();
        // The request's bytes and its share of the body budget go before the reply is
        // written: a client that has its reply finds the share free for its next request.
        connection.consume(request_bytes);
        const bool sent = connection.output.send(connection.fd, std::move(reply_bytes), std::move(reply.body));
        ++connection.requests_served;
        if (!sent) return Outcome::kClose;
        if (last) return Outcome::kLinger;
        const auto now = Clock::now();
        connection.since = now;
        connection.last_progress = now;
        connection.state = connection.pending() > 0 ? Connection::State::kReceiving : Connection::State::kIdle;
      }
      // Replies the client has not taken yet, and a partial request (or one waiting for
      // "100 Continue"), are the reactor's.
      if (!connection.output.empty() || connection.pending() > 0) {
        return connection.peer_closed && connection.output.empty() ? Outcome::kClose : Outcome::kHold;
      }
      if (connection.peer_closed) return Outcome::kClose;
      if (limits.keep_alive_wait.count() <= 0 || stopping.load(std::memory_order_relaxed) ||
          queued.load(std::memory_order_relaxed) > 0) {
        return Outcome::kHold;
      }
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.keep_alive_wait);
      const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
      pollfd entry{connection.fd, POLLIN, 0};
      if (::ppoll(&entry, 1, &timeout, nullptr) <= 0) return Outcome::kHold;
      bool closed = false;
      const std::size_t got = connection.receive(kSlice, 0, closed);
      if (got > 0) {
        const auto now = Clock::now();
        connection.state = Connection::State::kReceiving;
        connection.since = now;
        connection.last_progress = now;
      }
      if (closed) connection.peer_closed = true;
      if (got == 0) return closed ? Outcome::kClose : Outcome::kHold;
    }
  }

  const ConnectionReactor::Answer answer;
  const ConnectionLimits limits;
  const FramingLimits framing;
  const int wake_fd;
  std::atomic<bool> stopping = false;
  // The request bodies held (see ConnectionLimits::max_buffered_body_bytes). Declared before
  // the connections below, which give their shares back when destroyed.
  BodyBudget body_budget;
  // Connections waiting for a worker: a worker hands its connection back at once while any do.
  std::atomic<std::size_t> queued = 0;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Connection>> jobs;                          // under mutex
  std::vector<std::pair<std::unique_ptr<Connection>, Outcome>> served;  // under mutex
  bool finished = false;                                                 // under mutex: no more jobs
  bool trim_wanted = false;  // under mutex: a worker hands free memory back to the system
};

}  // namespace

class ConnectionReactor::Impl {
 public:
  Impl(int listen_fd, ConnectionLimits limits, std::size_t worker_threads, Answer answer,
       std::function<void()> stop_listening)
      : listen_fd_(listen_fd),
        limits_(limits),
        framing_(framing_of(limits)),
        worker_threads_(std::max<std::size_t>(worker_threads, 1)),
        stop_listening_(std::move(stop_listening)),
        share_(std::make_shared<WorkerShare>(std::move(answer), limits)) {
    limits_.max_connections = fit_descriptor_limit(limits_.max_connections);
  }

  ~Impl() {
    held_.clear();
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
  }

  bool run();

  void stop() noexcept {
    stop_requested_.store(true);
    share_->wake();
  }

 private:
  bool watch(int fd, std::uint32_t events, int op = EPOLL_CTL_ADD) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, op, fd, &event) == 0;
  }
  // Makes epoll watch `events` of the connection; false (and the connection closed) when it
  // cannot.
  bool watch_connection(Connection* connection, std::uint32_t events);
  // Makes the next sweep come no later than `due`.
  void note_due(Clock::time_point due) { next_sweep_ = std::min(next_sweep_, due); }
  Clock::time_point due_of(const Connection& connection) const;
  Clock::time_point receiving_due(const Connection& connection) const;
  // Whether the connection's unsent replies allow reading its next request.
  bool reading(const Connection& connection) const {
    return connection.output.unsent() <= limits_.max_unsent_reply_bytes;
  }

  // The list of held connections by last progress: the front made progress longest ago.
  void link_back(Connection* connection);
  void link_front(Connection* connection);
  void unlink(Connection* connection);

  void serve_loop();
  void accept_batch(Clock::time_point now);
  void admit(int fd, Clock::time_point now);
  void close_connection(Connection* connection);
  void on_event(int fd, std::uint32_t events, Clock::time_point now);
  // False when the connection is gone (closed) after it.
  bool write_to(Connection* connection, Clock::time_point now);
  void read_from(Connection* connection, Clock::time_point now);
  // Decides what comes next for a held connection after anything changed: a request to
  // serve, a refusal, what to watch, when to look again. The connection may be gone after it.
  void settle(Connection* connection, Clock::time_point now);
  // True when the connection stays in the reactor's hands as it is.
  bool evaluate(Connection* connection, Clock::time_point now);
  // Grows the share of the body budget that the pending request's body holds to what has
  // arrived of it plus body_share_ahead; false when the budget has not that much left.
  bool grow_body_share(Connection* connection);
  // Queues bytes on a held connection; false (and the connection closed) when the peer is gone.
  bool queue(Connection* connection, std::string bytes, Clock::time_point now);
  void refuse(Connection* connection, int status, Clock::time_point now);
  void begin_closing(Connection* connection, Clock::time_point now);
  // Back in the reactor's hands: watched, listed and swept in time.
  void hold(std::unique_ptr<Connection> connection, Outcome outcome, Clock::time_point now);
  void dispatch(Connection* connection);
  void take_served(Clock::time_point now);
  void begin_stop(Clock::time_point now);
  // Closes what has overstayed and sets the time of the next sweep.
  void sweep(Clock::time_point now);
  // Hands memory left free by a burst of large bodies or replies back to the system.
  void trim_after_burst(Clock::time_point now);
  bool finish(bool drained);

  const int listen_fd_;
  ConnectionLimits limits_;
  const FramingLimits framing_;
  const std::size_t worker_threads_;
  const std::function<void()> stop_listening_;
  std::shared_ptr<WorkerShare> share_;
  std::vector<std::thread> workers_;

  int epoll_fd_ = -1;
  std::atomic<bool> stop_requested_ = false;
  bool stopping_ = false;
  Clock::time_point drain_deadline_{};
  std::optional<Clock::time_point> accept_paused_until_;
  Clock::time_point next_sweep_ = Clock::time_point::max();
  // Connections in the reactor's hands, by descriptor; the others are with the workers.
  std::unordered_map<int, std::unique_ptr<Connection>> held_;
  Connection* oldest_ = nullptr;
  Connection* newest_ = nullptr;
  std::size_t busy_ = 0;
  std::string scratch_;
  // Bytes of buffers and queued replies let go since memory was last handed back, and
  // whether a burst of large bodies ended since.
  std::size_t freed_since_trim_ = 0;
  bool bodies_burst_ended_ = false;
  Clock::time_point next_trim_{};
  std::optional<Clock::time_point> trim_at_;
};

bool ConnectionReactor::Impl::run() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  // Accepting goes on until the backlog is empty, which a blocking listener would never tell.
  if (const int flags = ::fcntl(listen_fd_, F_GETFL); flags < 0 || ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
  if (!watch(share_->wake_fd, EPOLLIN) || !watch(listen_fd_, EPOLLIN)) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  for (std::size_t i = 0; i < worker_threads_; ++i) workers_.emplace_back([share = share_] { share->work(); });
  try {
    serve_loop();
  } catch (...) {
    finish(true);
    throw;
  }
  return finish(busy_ == 0);
}

void ConnectionReactor::Impl::serve_loop() {
  std::vector<epoll_event> events(kEventsPerRound);
  for (;;) {
    auto now = Clock::now();
    if (stop_requested_.load() && !stopping_) begin_stop(now);
    // While stopping, only connections that still send their last reply are held.
    if (stopping_ && ((busy_ == 0 && held_.empty()) || now >= drain_deadline_)) return;

    auto wake_at = stopping_ ? std::min(next_sweep_, drain_deadline_) : next_sweep_;
    if (accept_paused_until_) wake_at = std::min(wake_at, *accept_paused_until_);
    int timeout_ms = -1;
    if (wake_at != Clock::time_point::max()) {
      timeout_ms = static_cast<int>(
          std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count(), 0, 60'000));
    }
    const int count = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
    if (count < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "epoll_wait");
    now = Clock::now();
    for (int i = 0; i < count; ++i) {
      const auto& event = events[static_cast<std::size_t>(i)];
      if (event.data.fd == share_->wake_fd) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(share_->wake_fd, &value, sizeof(value));
        take_served(now);
      } else if (event.data.fd == listen_fd_) {
        if (!stopping_) accept_batch(now);
      } else {
        on_event(event.data.fd, event.events, now);
      }
    }
    if (accept_paused_until_ && now >= *accept_paused_until_ && !stopping_) {
      accept_paused_until_.reset();
      watch(listen_fd_, EPOLLIN, EPOLL_CTL_MOD);
    }
    if (now >= next_sweep_) sweep(now);
    trim_after_burst(now);
  }
}

void ConnectionReactor::Impl::link_back(Connection* connection) {
  connection->previous = newest_;
  connection->next = nullptr;
  if (newest_ != nullptr) newest_->next = connection;
  newest_ = connection;
  if (oldest_ == nullptr) oldest_ = connection;
}

void ConnectionReactor::Impl::link_front(Connection* connection) {
  connection->previous = nullptr;
  connection->next = oldest_;
  if (oldest_ != nullptr) oldest_->previous = connection;
  oldest_ = connection;
  if (newest_ == nullptr) newest_ = connection;
}

void ConnectionReactor::Impl::unlink(Connection* connection) {
  (connection->previous != nullptr ? connection->previous->next : oldest_) = connection->next;
  (connection->next != nullptr ? connection->next->previous : newest_) = connection->previous;
  connection->previous = connection->next = nullptr;
}

bool ConnectionReactor::Impl::watch_connection(Connection* connection, std::uint32_t events) {
  if (connection->watched && connection->events == events) return true;
  if (!watch(connection->fd, events, connection->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD)) {
    close_connection(connection);
    return false;
  }
  connection->watched = true;
  connection->events = events;
  return true;
}

void ConnectionReactor::Impl::accept_batch(Clock::time_point now) {
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd, now);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if ((errno == EMFILE || errno == ENFILE) && oldest_ != nullptr) {
      close_connection(oldest_);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Nothing to give up: rest instead of spinning on a listener that stays readable.
      watch(listen_fd_, 0, EPOLL_CTL_MOD);
      accept_paused_until_ = now + kAcceptPause;
    }
    return;  // EAGAIN, or an error of the listener that the next round tells again
  }
}

void ConnectionReactor::Impl::admit(int fd, Clock::time_point now) {
  if (held_.size() + busy_ >= limits_.max_connections) {
    if (oldest_ == nullptr) {
      ::close(fd);  // every connection is with a worker
      return;
    }
    close_connection(oldest_);
  }
  hold(std::make_unique<Connection>(fd, now), Outcome::kHold, now);
}

void ConnectionReactor::Impl::close_connection(Connection* connection) {
  freed_since_trim_ += connection->capacity() + connection->output.unsent();
  unlink(connection);
  held_.erase(connection->fd);  // closing the descriptor also takes it out of epoll
}

void ConnectionReactor::Impl::hold(std::unique_ptr<Connection> connection, Outcome outcome, Clock::time_point now) {
  Connection* raw = connection.get();
  held_.emplace(raw->fd, std::move(connection));
  raw->watched = false;
  raw->last_progress = now;
  raw->output_progress = now;
  // What its replies left in the socket (see sweep); a fresh connection has had none.
  raw->socket_unsent = raw->requests_served > 0 ? socket_unsent(raw->fd) : 0;
  link_back(raw);
  if (outcome == Outcome::kLinger || stopping_) {
    begin_closing(raw, now);
    return;
  }
  if (raw->pending() == 0 && raw->output.empty()) {
    // An idle connection keeps no buffer: thousands of them may wait.
    raw->release_buffer();
    raw->state = Connection::State::kIdle;
  }
  settle(raw, now);  // a pipelined request may be whole
}

Clock::time_point ConnectionReactor::Impl::receiving_due(const Connection& connection) const {
  auto due = connection.since + to_clock(limits_.request_timeout);
  const std::size_t body = connection.announced_body();
  // Only bodies that draw on the large part of the bound must keep a pace: a small one holds
  // next to nothing, and a client may well pause before it (an HTTP/1.0 client that asked for
  // "100 Continue", which it is never sent, waits a while before it sends its body).
  if (body > limits_.small_body_bytes && limits_.min_body_bytes_per_second > 0) {
    // At the pace asked for, the body's bytes received so far last this long.
    const std::size_t head = connection.request_bytes - body;
    const std::size_t received = connection.pending() > head ? connection.pending() - head : 0;
    const auto covered = std::chrono::duration<double>(static_cast<double>(received) /
                                                       static_cast<double>(limits_.min_body_bytes_per_second));
    due = std::min(due, connection.body_since + to_clock(limits_.body_rate_grace) + to_clock(covered));
  }
  return due;
}

Clock::time_point ConnectionReactor::Impl::due_of(const Connection& connection) const {
  if (!connection.output.empty()) {
    // Replies that the client does not take: it is given the idle period to take any byte.
    const auto stalled = connection.output_progress + to_clock(limits_.idle_timeout);
    if (connection.state == Connection::State::kReceiving && reading(connection)) {
      return std::min(stalled, receiving_due(connection));
    }
    return stalled;
  }
  switch (connection.state) {
    case Connection::State::kIdle: return connection.since + to_clock(limits_.idle_timeout);
    case Connection::State::kReceiving: return receiving_due(connection);
    case Connection::State::kClosing:
      // As long as the client goes on sending (the rest of a refused body, say), within the
      // bound of a whole request.
      return std::min(connection.last_progress + to_clock(limits_.close_linger),
                      connection.since + to_clock(limits_.request_timeout));
  }
  return connection.since;
}

void ConnectionReactor::Impl::on_event(int fd, std::uint32_t events, Clock::time_point now) {
  const auto found = held_.find(fd);
  if (found == held_.end()) return;
  Connection* connection = found->second.get();
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && !connection->output.empty()) {
    if (!write_to(connection, now)) return;
  }
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0 && (connection->events & EPOLLIN) != 0) {
    read_from(connection, now);
  }
  settle(connection, now);
}

bool ConnectionReactor::Impl::write_to(Connection* connection, Clock::time_point now) {
  const std::size_t before = connection->output.unsent();
  if (!connection->output.flush(connection->fd, kSlice)) {
    close_connection(connection);
    return false;
  }
  if (connection->output.unsent() < before) {
    connection->output_progress = now;
    connection->last_progress = now;
    if (connection->state != Connection::State::kClosing) {
      unlink(connection);
      link_back(connection);
    }
  }
  connection->socket_unsent = socket_unsent(connection->fd);
  freed_since_trim_ += before - connection->output.unsent();
  if (connection->output.empty()) {
    // An idle connection waits its idle period from the end of its last reply; a body that
    // waited for "100 Continue" is timed from when it went out.
    if (connection->state == Connection::State::kIdle) connection->since = now;
    if (connection->state == Connection::State::kReceiving && connection->continue_sent) {
      connection->since = now;
      connection->body_since = now;
    }
  }
  return true;
}

void ConnectionReactor::Impl::read_from(Connection* connection, Clock::time_point now) {
  bool closed = false;
  if (connection->state == Connection::State::kClosing) {
    // Dropped unread: nothing a client sends after the last reply is served.
    scratch_.resize(16 * 1024);
    for (std::size_t total = 0; total < kSlice;) {
      const ssize_t got = ::recv(connection->fd, scratch_.data(), scratch_.size(), 0);
      if (got > 0) {
        total += static_cast<std::size_t>(got);
        connection->last_progress = now;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (closed) connection->peer_closed = true;
    return;
  }
  const std::size_t got = connection->receive(kSlice, connection->request_bytes, closed);
  if (got > 0) {
    if (connection->state == Connection::State::kIdle) {
      connection->state = Connection::State::kReceiving;
      connection->since = now;
    }
    connection->last_progress = now;
    unlink(connection);
    link_back(connection);
  }
  if (closed) connection->peer_closed = true;
}

void ConnectionReactor::Impl::settle(Connection* connection, Clock::time_point now) {
  if (connection->state == Connection::State::kClosing) {
    if (connection->output.empty()) {
      if (!connection->write_shut) {
        ::shutdown(connection->fd, SHUT_WR);
        connection->write_shut = true;
        connection->since = now;
        connection->last_progress = now;
      }
      if (connection->peer_closed || stopping_) {
        close_connection(connection);
        return;
      }
    }
    const std::uint32_t events = (connection->output.empty() ? 0u : std::uint32_t{EPOLLOUT}) |
                                 (connection->peer_closed ? 0u : std::uint32_t{EPOLLIN | EPOLLRDHUP});
    if (!watch_connection(connection, events)) return;
    note_due(due_of(*connection));
    return;
  }
  const bool may_read = reading(*connection);
  if (may_read && connection->watched && (connection->events & EPOLLIN) == 0 &&
      connection->state == Connection::State::kReceiving) {
    // Reading resumes after the client took enough of its replies: the request that was
    // waiting meanwhile is timed from now.
    connection->since = now;
  }
  if (may_read && !evaluate(connection, now)) return;
  // A client that half-closed after sending whole requests still gets its replies; a partial
  // request can no longer be completed.
  if (connection->peer_closed && connection->output.empty()) {
    close_connection(connection);
    return;
  }
  std::uint32_t events = connection->output.empty() ? 0u : std::uint32_t{EPOLLOUT};
  if (may_read && !connection->peer_closed) events |= EPOLLIN | EPOLLRDHUP;
  if (!watch_connection(connection, events)) return;
  note_due(due_of(*connection));
}

bool ConnectionReactor::Impl::evaluate(Connection* connection, Clock::time_point now) {
  if (connection->pending() == 0) return true;
  if (connection->request_bytes > 0) {
    // The head was read and checked already: only the body's end is awaited, its share
    // growing as it arrives.
    if (!grow_body_share(connection)) {
      refuse(connection, 503, now);
      return false;
    }
    if (connection->pending() < connection->request_bytes) return true;
    dispatch(connection);
    return false;
  }
  const auto framed = frame_request(connection->pending_view(), connection->head_scanned, framing_);
  if (framed.refusal) {
    refuse(connection, framed.refusal->status, now);
    return false;
  }
  if (!framed.head) return true;
  connection->request_bytes = framed.head->size + framed.head->content_length;
  const std::size_t body = framed.head->content_length;
  if (body > 0 && connection->announced_body() == 0) {
    const std::size_t arrived = std::min(connection->pending() - framed.head->size, body);
    if (!connection->reserve_body(share_->body_budget, body, arrived + limits_.body_share_ahead)) {
      refuse(connection, 503, now);
      return false;
    }
    connection->body_since = now;
  }
  if (connection->pending() >= connection->request_bytes) {
    dispatch(connection);
    return false;
  }
  if (framed.head->expect_continue && !connection->continue_sent && connection->pending() == framed.head->size) {
    connection->continue_sent = true;
    if (!queue(connection, std::string(kContinue), now)) return false;
  }
  return true;
}

bool ConnectionReactor::Impl::grow_body_share(Connection* connection) {
  const std::size_t body = connection->announced_body();
  if (body == 0) return true;
  const std::size_t head = connection->request_bytes - body;
  const std::size_t arrived = connection->pending() > head ? connection->pending() - head : 0;
  return connection->grow_body_share(std::min(arrived, body) + limits_.body_share_ahead);
}

bool ConnectionReactor::Impl::queue(Connection* connection, std::string bytes, Clock::time_point now) {
  if (connection->output.empty()) connection->output_progress = now;
  if (!connection->output.send(connection->fd, std::move(bytes))) {
    close_connection(connection);
    return false;
  }
  if (!connection->output.empty()) connection->socket_unsent = socket_unsent(connection->fd);
  return true;
}

void ConnectionReactor::Impl::refuse(Connection* connection, int status, Clock::time_point now) {
  // After the replies still queued, whole, however slowly the client takes them.
  if (!queue(connection, refusal_bytes(status), now)) return;
  begin_closing(connection, now);
}

void ConnectionReactor::Impl::begin_closing(Connection* connection, Clock::time_point now) {
  connection->state = Connection::State::kClosing;
  connection->since = now;
  connection->last_progress = now;
  connection->consume(connection->pending());
  connection->release_buffer();
  // The first to make way for a newcomer.
  unlink(connection);
  link_front(connection);
  settle(connection, now);
}

void ConnectionReactor::Impl::dispatch(Connection* connection) {
  unlink(connection);
  auto node = held_.extract(connection->fd);
  if (connection->watched) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection->fd, nullptr);
  connection->watched = false;
  ++busy_;
  {
    std::lock_guard lock(share_->mutex);
    share_->jobs.push_back(std::move(node.mapped()));
    share_->queued.store(share_->jobs.size(), std::memory_order_relaxed);
  }
  share_->ready.notify_one();
}

void ConnectionReactor::Impl::take_served(Clock::time_point now) {
  std::vector<std::pair<std::unique_ptr<Connection>, Outcome>> served;
  {
    std::lock_guard lock(share_->mutex);
    served.swap(share_->served);
  }
  for (auto& [connection, outcome] : served) {
    --busy_;
    if (outcome == Outcome::kClose) continue;  // closed with the unique_ptr
    // While stopping, a connection is held only to send the rest of its last reply.
    if (stopping_ && connection->output.empty()) continue;
    hold(std::move(connection), outcome, now);
  }
}

void ConnectionReactor::Impl::begin_stop(Clock::time_point now) {
  stopping_ = true;
  share_->stopping.store(true);
  drain_deadline_ = now + to_clock(limits_.drain_timeout);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  if (stop_listening_) stop_listening_();
  // No request of theirs has reached a worker; replies already queued still go out.
  std::vector<Connection*> sending;
  for (auto& [fd, connection] : held_) {
    if (!connection->output.empty()) sending.push_back(connection.get());
  }
  for (Connection* connection = oldest_; connection != nullptr;) {
    Connection* const next = connection->next;
    if (connection->output.empty()) close_connection(connection);
    connection = next;
  }
  for (Connection* connection : sending) {
    if (connection->state != Connection::State::kClosing) begin_closing(connection, now);
  }
}

void ConnectionReactor::Impl::sweep(Clock::time_point now) {
  next_sweep_ = Clock::time_point::max();
  for (Connection* connection = oldest_; connection != nullptr;) {
    Connection* const next = connection->next;
    if (now >= due_of(*connection)) {
      if (!connection->output.empty() && now >= connection->output_progress + to_clock(limits_.idle_timeout)) {
        if (const std::size_t unsent = socket_unsent(connection->fd); unsent < connection->socket_unsent) {
          // The client reads, from what the socket holds: that is progress.
          connection->socket_unsent = unsent;
          connection->output_progress = now;
          next_sweep_ = std::min(next_sweep_, due_of(*connection));
        } else {
          close_connection(connection);  // its replies made no progress
        }
      } else if (connection->state == Connection::State::kReceiving) {
        refuse(connection, 408, now);  // listed again, with its closing deadline
      } else if (const std::size_t unsent = connection->state == Connection::State::kIdle ? socket_unsent(connection->fd) : 0;
                 unsent < connection->socket_unsent) {
        // Not idle: the client has been taking its last reply from the socket since.
        connection->socket_unsent = unsent;
        connection->since = now;
        next_sweep_ = std::min(next_sweep_, due_of(*connection));
      } else {
        close_connection(connection);
      }
    } else {
      next_sweep_ = std::min(next_sweep_, due_of(*connection));
    }
    connection = next;
  }
  if (next_sweep_ != Clock::time_point::max()) next_sweep_ = std::max(next_sweep_, now + kSweepGrain);
}

void ConnectionReactor::Impl::trim_after_burst(Clock::time_point now) {
  if (share_->body_budget.burst_ended()) bodies_burst_ended_ = true;
  if (!bodies_burst_ended_ && freed_since_trim_ < kTrimWorth) {
    trim_at_.reset();
    return;
  }
  // While bodies are held, or requests served, the memory they use is not free yet.
  if (share_->body_budget.held() != 0 || busy_ != 0) {
    trim_at_.reset();
    return;
  }
  if (!trim_at_) trim_at_ = std::max(now + kTrimInterval, next_trim_);
  if (now < *trim_at_) {
    note_due(*trim_at_);
    return;
  }
  trim_at_.reset();
  bodies_burst_ended_ = false;
  freed_since_trim_ = 0;
  next_trim_ = now + kTrimInterval;
  {
    std::lock_guard lock(share_->mutex);
    share_->trim_wanted = true;
  }
  share_->ready.notify_one();
}

bool ConnectionReactor::Impl::finish(bool drained) {
  std::deque<std::unique_ptr<Connection>> unserved;  // closed on return: past the drain bound
  {
    std::lock_guard lock(share_->mutex);
    share_->finished = true;
    if (!drained) unserved.swap(share_->jobs);
  }
  share_->ready.notify_all();
  for (auto& worker : workers_) {
    if (drained) {
      worker.join();
    } else {
      worker.detach();  // still serving; the share stays alive with it
    }
  }
  workers_.clear();
  return drained;
}

ConnectionReactor::ConnectionReactor(int listen_fd, ConnectionLimits limits, std::size_t worker_threads, Answer answer,
                                     std::function<void()> stop_listening)
    : impl_(std::make_unique<Impl>(listen_fd, limits, worker_threads, std::move(answer), std::move(stop_listening))) {}

ConnectionReactor::~ConnectionReactor() = default;

bool ConnectionReactor::run() { return impl_->run(); }

void ConnectionReactor::stop() noexcept { impl_->stop(); }

}  // namespace ai_service_server_base::server
