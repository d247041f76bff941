#include "ai_service_server_base/server/connection_reactor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kRequestTimeout =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Where the head of the request at the start of `data` ends (just past its blank line), or
// npos; the search starts at `from` (minus the overlap a line end may straddle).
std::size_t find_head_end(std::string_view data, std::size_t from) {
  const std::size_t start = from > 3 ? from - 3 : 0;
  for (std::size_t i = data.find('\n', start); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// How many body bytes the worker needs from the reactor's buffer before it starts: the
// Content-Length when the head names one plainly; nullopt when the body's end is not known
// from the head (chunked, a client waiting for "100 Continue", a malformed length), so that
// the worker (and httplib's parser) deal with it.
std::optional<std::size_t> plain_body_length(std::string_view head) {
  std::size_t length = 0;
  std::size_t pos = head.find('\n');  // past the request line
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t end = head.find('\n', pos + 1);
    const std::string_view line = head.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1);
    pos = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "transfer-encoding") || iequals(name, "expect")) return std::nullopt;
    if (iequals(name, "content-length")) {
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error != std::errc() || rest != value.data() + value.size()) return std::nullopt;
    }
  }
  return length;
}

// Best effort: the client may be gone or not reading.
void send_and_forget(int fd, std::string_view reply) {
  [[maybe_unused]] const auto n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// What the workers share with the reactor. Held by shared_ptr so that workers left running
// after a drain that timed out keep it alive.
struct WorkerShare {
  explicit WorkerShare(ConnectionReactor::ServeRequest serve, std::size_t max_requests)
      : serve(std::move(serve)), max_requests(max_requests), wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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
      }
      const bool last = stopping.load() || connection->requests_served + 1 >= max_requests;
      bool keep = false;
      try {
        keep = serve(*connection, last) && !last;
      } catch (...) {
        keep = false;  // the connection goes; the server goes on
      }
      ++connection->requests_served;
      {
        std::lock_guard lock(mutex);
        served.emplace_back(std::move(connection), keep);
      }
      wake();
    }
  }

  const ConnectionReactor::ServeRequest serve;
  const std::size_t max_requests;
  const int wake_fd;
  std::atomic<bool> stopping = false;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Connection>> jobs;                       // under mutex
  std::vector<std::pair<std::unique_ptr<Connection>, bool>> served;  // under mutex: (connection, keep)
  bool finished = false;                                              // under mutex: no more jobs
};

}  // namespace

class ConnectionReactor::Impl {
 public:
  Impl(int listen_fd, ConnectionLimits limits, std::size_t worker_threads, ServeRequest serve,
       std::function<void()> stop_listening)
      : listen_fd_(listen_fd),
        limits_(limits),
        worker_threads_(std::max<std::size_t>(worker_threads, 1)),
        stop_listening_(std::move(stop_listening)),
        share_(std::make_shared<WorkerShare>(std::move(serve), limits.max_requests_per_connection)) {
    limits_.max_connections = fit_descriptor_limit(limits_.max_connections);
  }

  ~Impl() {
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

  void serve_loop();

  void accept_all(Clock::time_point now);
  void admit(int fd, Clock::time_point now);
  bool evict_oldest_idle();
  void read_from(int fd, Clock::time_point now);
  void evaluate(std::unique_ptr<Connection>& connection);
  // Back in the reactor's hands: watched, and swept in time.
  void hold(std::unique_ptr<Connection> connection, Clock::time_point now);
  void dispatch(int fd);
  void take_served(Clock::time_point now);
  void begin_stop(Clock::time_point now);
  // Closes what has overstayed and sets the time of the next sweep.
  void sweep(Clock::time_point now);
  bool finish(bool drained);

  const int listen_fd_;
  ConnectionLimits limits_;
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
  std::size_t busy_ = 0;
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
        if (!stopping_) accept_all(now);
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

void ConnectionReactor::Impl::accept_all(Clock::time_point now) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd, now);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if ((errno == EMFILE || errno == ENFILE) && evict_oldest_idle()) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Nothing to give up: rest instead of spinning on a listener that stays readable.
      watch(listen_fd_, 0, EPOLL_CTL_MOD);
      accept_paused_until_ = now + kAcceptPause;
    }
    return;  // EAGAIN, or an error of the listener that the next round tells again
  }
}

void ConnectionReactor::Impl::admit(int fd, Clock::time_point now) {
  if (held_.size() + busy_ >= limits_.max_connections && !evict_oldest_idle()) {
    ::close(fd);
    return;
  }
  hold(std::make_unique<Connection>(fd, now), now);
}

void ConnectionReactor::Impl::hold(std::unique_ptr<Connection> connection, Clock::time_point now) {
  if (!watch(connection->fd, EPOLLIN | EPOLLRDHUP)) return;  // closed with the unique_ptr
  note_due(now + to_clock(connection->receiving ? limits_.request_timeout : limits_.idle_timeout));
  const int fd = connection->fd;
  evaluate(held_.emplace(fd, std::move(connection)).first->second);  // a pipelined request may be whole
}

bool ConnectionReactor::Impl::evict_oldest_idle() {
  auto oldest = held_.end();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (!it->second->receiving && (oldest == held_.end() || it->second->idle_since < oldest->second->idle_since)) {
      oldest = it;
    }
  }
  if (oldest == held_.end()) return false;
  held_.erase(oldest);  // closing the descriptor also takes it out of epoll
  return true;
}

void ConnectionReactor::Impl::read_from(int fd, Clock::time_point now) {
  const auto found = held_.find(fd);
  if (found == held_.end()) return;
  auto& connection = found->second;
  // Read no more than the largest request the reactor buffers; the rest waits in the socket
  // for the worker.
  const std::size_t cap = std::max(limits_.max_buffered_request_bytes, limits_.max_head_bytes) + 1;
  bool closed = false;
  while (connection->pending() < cap) {
    const std::size_t old_size = connection->buffer.size();
    const std::size_t want = std::min<std::size_t>(cap - connection->pending(), 16 * 1024);
    connection->buffer.resize(old_size + want);
    const ssize_t got = ::recv(fd, connection->buffer.data() + old_size, want, 0);
    connection->buffer.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  if (connection->pending() > 0 && !connection->receiving) {
    connection->receiving = true;
    connection->request_started = now;
    note_due(now + to_clock(limits_.request_timeout));
  }
  // A client that half-closed after sending a whole request still gets its reply.
  evaluate(connection);
  if (closed && held_.count(fd) != 0) held_.erase(fd);
}

void ConnectionReactor::Impl::evaluate(std::unique_ptr<Connection>& connection) {
  if (connection->pending() == 0) return;
  const std::string_view data(connection->pending_data(), connection->pending());
  const std::size_t head_end = find_head_end(data, connection->head_scanned);
  if (head_end == std::string_view::npos) {
    connection->head_scanned = data.size();
    if (data.size() > limits_.max_head_bytes) {
      send_and_forget(connection->fd, kHeadTooLarge);
      held_.erase(connection->fd);
    }
    return;
  }
  const auto body = plain_body_length(data.substr(0, head_end));
  const bool whole = !body || head_end + *body > limits_.max_buffered_request_bytes || data.size() >= head_end + *body;
  if (whole) dispatch(connection->fd);
}

void ConnectionReactor::Impl::dispatch(int fd) {
  auto node = held_.extract(fd);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ++busy_;
  {
    std::lock_guard lock(share_->mutex);
    share_->jobs.push_back(std::move(node.mapped()));
  }
  share_->ready.notify_one();
}

void ConnectionReactor::Impl::take_served(Clock::time_point now) {
  std::vector<std::pair<std::unique_ptr<Connection>, bool>> served;
  {
    std::lock_guard lock(share_->mutex);
    served.swap(share_->served);
  }
  for (auto& [connection, keep] : served) {
    --busy_;
    if (!keep || stopping_) continue;  // closed with the unique_ptr
    connection->compact();
    // An idle connection keeps no buffer: thousands of them may wait.
    if (connection->pending() == 0) std::string().swap(connection->buffer);
    connection->receiving = connection->pending() > 0;
    connection->idle_since = now;
    connection->request_started = now;
    hold(std::move(connection), now);
  }
}

void ConnectionReactor::Impl::begin_stop(Clock::time_point now) {
  stopping_ = true;
  share_->stopping.store(true);
  drain_deadline_ = now + to_clock(limits_.drain_timeout);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  if (stop_listening_) stop_listening_();
  held_.clear();  // no request of theirs has reached a worker
}

void ConnectionReactor::Impl::sweep(Clock::time_point now) {
  const auto idle = to_clock(limits_.idle_timeout);
  const auto request = to_clock(limits_.request_timeout);
  next_sweep_ = Clock::time_point::max();
  for (auto it = held_.begin(); it != held_.end();) {
    const auto& connection = *it->second;
    const auto due = connection.receiving ? connection.request_started + request : connection.idle_since + idle;
    if (now >= due) {
      if (connection.receiving) send_and_forget(connection.fd, kRequestTimeout);
      it = held_.erase(it);
      continue;
    }
    next_sweep_ = std::min(next_sweep_, due);
    ++it;
  }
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

ConnectionReactor::ConnectionReactor(int listen_fd, ConnectionLimits limits, std::size_t worker_threads,
                                     ServeRequest serve_request, std::function<void()> stop_listening)
    : impl_(std::make_unique<Impl>(listen_fd, limits, worker_threads, std::move(serve_request),
                                   std::move(stop_listening))) {}

ConnectionReactor::~ConnectionReactor() = default;

bool ConnectionReactor::run() { return impl_->run(); }

void ConnectionReactor::stop() noexcept { impl_->stop(); }

}  // namespace ai_service_server_base::server
