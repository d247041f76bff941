#include "ai_service_server_base/server/connection_reactor.h"

#include "ai_service_server_base/server/connection.h"
#include "ai_service_server_base/server/reply_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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
// Bytes read from one connection in one round, for the same reason.
constexpr std::size_t kReadBatch = 256 * 1024;
// Deadlines are checked in rounds at most this often.
constexpr auto kSweepGrain = std::chrono::milliseconds(50);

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

FramingLimits framing_of(const ConnectionLimits& limits) {
  FramingLimits framing;
  framing.max_head_bytes = limits.max_head_bytes;
  framing.max_header_line_bytes = limits.max_header_line_bytes;
  framing.max_body_bytes = limits.max_body_bytes;
  return framing;
}

// What a worker hands back with a connection.
enum class Outcome {
  kHold,   // the reactor waits for its next request (or the rest of one)
  kClose,  // close it now: the peer went away or stopped reading
  kLinger  // its last reply went out: shut the sending side, drop what comes, then close
};

// What the workers share with the reactor. Held by shared_ptr so that workers left running
// after a drain that timed out keep it alive.
struct WorkerShare {
  WorkerShare(ConnectionReactor::Answer answer, const ConnectionLimits& limits)
      : answer(std::move(answer)),
        limits(limits),
        framing(framing_of(limits)),
        wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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
        ready.wait(lock, [this] { return !jobs.empty() || finished; });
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

  // Answers the whole requests buffered on the connection, and the ones that follow quickly.
  Outcome serve(Connection& connection) {
    for (;;) {
      while (connection.pending() > 0) {
        const auto framed = frame_request(connection.pending_view(), connection.head_scanned, framing);
        if (framed.refusal) {
          const auto status = framed.refusal->status;
          write_reply(connection.fd, detail_reply(status, std::string(reason_phrase(status))),
                      ReplyFraming{.close = true}, Clock::now() + to_clock(limits.reply_timeout));
          return Outcome::kLinger;
        }
        if (!framed.head) break;
        const RequestHead& head = *framed.head;
        // The reactor reads the rest of a request (and takes its share of the body budget).
        const std::size_t request_bytes = head.size + head.content_length;
        if (connection.pending() < request_bytes) break;
        const bool last = head.close || stopping.load(std::memory_order_relaxed) ||
                          connection.requests_served + 1 >= limits.max_requests_per_connection;
        HttpReply reply;
        try {
          reply = answer(head, connection.pending_view().substr(head.size, head.content_length));
        } catch (...) {
          reply = HttpReply::plain_text(500, "Internal Server Error");
        }
        const ReplyFraming reply_framing{.close = last, .head_only = head.method == "HEAD"};
        // The request's bytes and its share of the body budget go before the reply is
        // written: a client that has its reply finds the share free for its next request.
        connection.consume(request_bytes);
        const bool sent = write_reply(connection.fd, reply, reply_framing, Clock::now() + to_clock(limits.reply_timeout));
        ++connection.requests_served;
        if (!sent) return Outcome::kClose;
        if (last) return Outcome::kLinger;
        const auto now = Clock::now();
        connection.since = now;
        connection.last_progress = now;
        connection.state = connection.pending() > 0 ? Connection::State::kReceiving : Connection::State::kIdle;
      }
      // A partial request (or one waiting for "100 Continue") is read by the reactor.
      if (connection.peer_closed || connection.pending() > 0) return connection.peer_closed ? Outcome::kClose : Outcome::kHold;
      if (limits.keep_alive_wait.count() <= 0 || stopping.load(std::memory_order_relaxed) ||
          queued.load(std::memory_order_relaxed) > 0) {
        return Outcome::kHold;
      }
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.keep_alive_wait);
      const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
      pollfd entry{connection.fd, POLLIN, 0};
      if (::ppoll(&entry, 1, &timeout, nullptr) <= 0) return Outcome::kHold;
      bool closed = false;
      const std::size_t got = connection.receive(kReadBatch, 0, closed);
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
  // The large bodies taken in (see ConnectionLimits::max_buffered_body_bytes).
  std::atomic<std::size_t> body_budget = 0;
  // Connections waiting for a worker: a worker hands its connection back at once while any do.
  std::atomic<std::size_t> queued = 0;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Connection>> jobs;                          // under mutex
  std::vector<std::pair<std::unique_ptr<Connection>, Outcome>> served;  // under mutex
  bool finished = false;                                                 // under mutex: no more jobs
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
  // Makes the next sweep come no later than `due`.
  void note_due(Clock::time_point due) { next_sweep_ = std::min(next_sweep_, due); }
  Clock::time_point due_of(const Connection& connection) const;

  // The list of held connections by last progress: the front made progress longest ago.
  void link_back(Connection* connection);
  void link_front(Connection* connection);
  void unlink(Connection* connection);

  void serve_loop();
  void accept_batch(Clock::time_point now);
  void admit(int fd, Clock::time_point now);
  void close_connection(Connection* connection);
  void read_from(int fd, Clock::time_point now);
  void evaluate(Connection* connection, Clock::time_point now);
  void refuse(Connection* connection, int status, Clock::time_point now);
  void begin_closing(Connection* connection, Clock::time_point now);
  // Back in the reactor's hands: watched, listed and swept in time.
  void hold(std::unique_ptr<Connection> connection, Outcome outcome, Clock::time_point now);
  void dispatch(Connection* connection);
  void take_served(Clock::time_point now);
  void begin_stop(Clock::time_point now);
  // Closes what has overstayed and sets the time of the next sweep.
  void sweep(Clock::time_point now);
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
  std::vector<epoll_event> events(256);
  for (;;) {
    auto now = Clock::now();
    if (stop_requested_.load() && !stopping_) begin_stop(now);
    if (stopping_ && (busy_ == 0 || now >= drain_deadline_)) return;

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
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == share_->wake_fd) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(share_->wake_fd, &value, sizeof(value));
        take_served(now);
      } else if (fd == listen_fd_) {
        if (!stopping_) accept_batch(now);
      } else {
        read_from(fd, now);
      }
    }
    if (accept_paused_until_ && now >= *accept_paused_until_ && !stopping_) {
      accept_paused_until_.reset();
      watch(listen_fd_, EPOLLIN, EPOLL_CTL_MOD);
    }
    if (now >= next_sweep_) sweep(now);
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
  unlink(connection);
  held_.erase(connection->fd);  // closing the descriptor also takes it out of epoll
}

void ConnectionReactor::Impl::hold(std::unique_ptr<Connection> connection, Outcome outcome, Clock::time_point now) {
  if (!watch(connection->fd, EPOLLIN | EPOLLRDHUP)) return;  // closed with the unique_ptr
  Connection* raw = connection.get();
  held_.emplace(raw->fd, std::move(connection));
  raw->last_progress = now;
  link_back(raw);
  if (outcome == Outcome::kLinger) {
    begin_closing(raw, now);
    return;
  }
  if (raw->pending() == 0) {
    // An idle connection keeps no buffer: thousands of them may wait.
    raw->release_buffer();
    raw->state = Connection::State::kIdle;
  }
  note_due(due_of(*raw));
  evaluate(raw, now);  // a pipelined request may be whole
}

Clock::time_point ConnectionReactor::Impl::due_of(const Connection& connection) const {
  switch (connection.state) {
    case Connection::State::kIdle: return connection.since + to_clock(limits_.idle_timeout);
    case Connection::State::kReceiving: return connection.since + to_clock(limits_.request_timeout);
    case Connection::State::kClosing:
      // As long as the client goes on sending (the rest of a refused body, say), within the
      // bound of a whole request.
      return std::min(connection.last_progress + to_clock(limits_.close_linger),
                      connection.since + to_clock(limits_.request_timeout));
  }
  return connection.since;
}

void ConnectionReactor::Impl::read_from(int fd, Clock::time_point now) {
  const auto found = held_.find(fd);
  if (found == held_.end()) return;
  Connection* connection = found->second.get();
  bool closed = false;
  if (connection->state == Connection::State::kClosing) {
    // Dropped unread: nothing a client sends after the last reply is served.
    scratch_.resize(16 * 1024);
    for (std::size_t total = 0; total < kReadBatch;) {
      const ssize_t got = ::recv(fd, scratch_.data(), scratch_.size(), 0);
      if (got > 0) {
        total += static_cast<std::size_t>(got);
        connection->last_progress = now;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (closed) close_connection(connection);
    return;
  }
  const std::size_t got = connection->receive(kReadBatch, connection->request_bytes, closed);
  if (got > 0) {
    if (connection->state == Connection::State::kIdle) {
      connection->state = Connection::State::kReceiving;
      connection->since = now;
      note_due(due_of(*connection));
    }
    connection->last_progress = now;
    unlink(connection);
    link_back(connection);
  }
  if (closed) connection->peer_closed = true;
  // A client that half-closed after sending a whole request still gets its reply.
  evaluate(connection, now);
  if (closed) {
    const auto still = held_.find(fd);
    if (still != held_.end() && still->second.get() == connection) close_connection(connection);
  }
}

void ConnectionReactor::Impl::evaluate(Connection* connection, Clock::time_point now) {
  if (connection->state == Connection::State::kClosing || connection->pending() == 0) return;
  if (connection->request_bytes > 0) {
    // The head was read and checked already: only the body's end is awaited.
    if (connection->pending() >= connection->request_bytes) dispatch(connection);
    return;
  }
  const auto framed = frame_request(connection->pending_view(), connection->head_scanned, framing_);
  if (framed.refusal) {
    refuse(connection, framed.refusal->status, now);
    return;
  }
  if (!framed.head) return;
  connection->request_bytes = framed.head->size + framed.head->content_length;
  if (connection->pending() >= connection->request_bytes) {
    dispatch(connection);
    return;
  }
  const std::size_t body = framed.head->content_length;
  if (body > limits_.buffered_body_floor && connection->reserved_body() == 0 &&
      !connection->reserve_body(share_->body_budget, limits_.max_buffered_body_bytes, body)) {
    refuse(connection, 503, now);
    return;
  }
  if (framed.head->expect_continue && !connection->continue_sent && connection->pending() == framed.head->size) {
    send_now(connection->fd, kContinue);
    connection->continue_sent = true;
  }
}

void ConnectionReactor::Impl::refuse(Connection* connection, int status, Clock::time_point now) {
  send_now(connection->fd, refusal_bytes(status));
  begin_closing(connection, now);
}

void ConnectionReactor::Impl::begin_closing(Connection* connection, Clock::time_point now) {
  if (connection->peer_closed) {
    close_connection(connection);
    return;
  }
  ::shutdown(connection->fd, SHUT_WR);
  connection->state = Connection::State::kClosing;
  connection->since = now;
  connection->last_progress = now;
  connection->consume(connection->pending());
  connection->release_buffer();
  // The first to make way for a newcomer.
  unlink(connection);
  link_front(connection);
  note_due(due_of(*connection));
}

void ConnectionReactor::Impl::dispatch(Connection* connection) {
  unlink(connection);
  auto node = held_.extract(connection->fd);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection->fd, nullptr);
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
    if (outcome == Outcome::kClose || stopping_) continue;  // closed with the unique_ptr
    hold(std::move(connection), outcome, now);
  }
}

void ConnectionReactor::Impl::begin_stop(Clock::time_point now) {
  stopping_ = true;
  share_->stopping.store(true);
  drain_deadline_ = now + to_clock(limits_.drain_timeout);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  if (stop_listening_) stop_listening_();
  // No request of theirs has reached a worker.
  oldest_ = newest_ = nullptr;
  held_.clear();
}

void ConnectionReactor::Impl::sweep(Clock::time_point now) {
  next_sweep_ = Clock::time_point::max();
  for (Connection* connection = oldest_; connection != nullptr;) {
    Connection* const next = connection->next;
    if (now >= due_of(*connection)) {
      switch (connection->state) {
        case Connection::State::kReceiving:
          refuse(connection, 408, now);  // listed again, with its closing deadline
          break;
        case Connection::State::kIdle:
        case Connection::State::kClosing:
          close_connection(connection);
          break;
      }
    } else {
      next_sweep_ = std::min(next_sweep_, due_of(*connection));
    }
    connection = next;
  }
  if (next_sweep_ != Clock::time_point::max()) next_sweep_ = std::max(next_sweep_, now + kSweepGrain);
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
