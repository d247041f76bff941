/*
 * Opens a listening socket on a TCP address or a Unix-domain path, hands it to a ConnectionReactor
 * and turns whole requests into replies. bind() must succeed before serve(), which builds the
 * reactor on its own stack and blocks in run(); the reactor is given callbacks into Impl for
 * replies and for closing the listener. Impl holds the state that serve() and stop() share. The
 * listener and the socket file are cleaned up after run(), even when it throws.
 */
#include "ai_service_server_base/server/http_server.h"

#include "ai_service_server_base/server/connection_reactor.h"
#include "ai_service_server_base/server/local_request_guard.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ai_service_server_base::server {
namespace {

class AddressInfoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

const std::error_category& address_info_category() {
  // A std::error_code keeps a pointer to its category and compares it by address, so there is one
  // instance, on the heap, which outlives static destruction.
  static const AddressInfoCategory& category = *new AddressInfoCategory();
  return category;
}

// A content coding is refused: no client of the API needs one, and inflating a body would
// take memory that its length does not show.
HttpReply unsupported_coding_reply() {
  auto reply = detail_reply(415, std::string(reason_phrase(415)));
  reply.headers.emplace_back("Accept-Encoding", "identity");
  return reply;
}

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Process-wide settings every server needs: a client that goes away mid-reply costs a failed
// write, never the process; and every descriptor the system allows, for many connections.
void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

// Closes the descriptor unless it was handed on.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int bind_tcp(const TcpAddress& address, int& bound_port, ListenerKind& kind) {
  const std::string where = describe(address);
  // The resolver would take a larger number modulo 65536 and listen on another port than the
  // one the runtime record names.
  if (address.port < 0 || address.port > 65535) {
    throw_errno(EINVAL, fmt::format("cannot listen on {}: the port must be 0 to 65535", where));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const auto service = std::to_string(address.port);
  if (const int rc = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    // EAI_SYSTEM means the real cause is in errno, so it is copied before the message is
    // formatted, which could change it.
    const int code = rc == EAI_SYSTEM ? errno : rc;
    throw std::system_error(code, rc == EAI_SYSTEM ? std::generic_category() : address_info_category(),
                            fmt::format("cannot resolve {}", where));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  int last_error = EADDRNOTAVAIL;
  // Addresses are tried in the resolver's order and the first that binds and listens wins, so a
  // name with several addresses is served on one of them.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    SocketGuard guard(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    const int raw = guard.get();
    if (raw < 0) {
      last_error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // A reply that leaves in more than one write must not wait for the peer's delayed
    // acknowledgement of the first. Accepted sockets inherit the option.
    ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    if (::bind(raw, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(raw, SOMAXCONN) != 0) {
      // errno is saved before continue, because leaving the iteration closes the socket and
      // close() may overwrite it.
      last_error = errno;
      continue;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      kind = listener_kind_of(*reinterpret_cast<const sockaddr*>(&local));
      bound_port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
    return guard.release();
  }
  throw_errno(last_error, fmt::format("cannot listen on {}", where));
}

int bind_unix(const UnixSocketAddress& address) {
  const std::string path = address.path.string();
  sockaddr_un local{};
  // The length must leave room for the terminating zero: where sun_path has 108 bytes, a path of
  // 107 passes and one of 108 is refused. An empty path gets the same error.
  if (path.empty() || path.size() >= sizeof(local.sun_path)) {
    throw_errno(ENAMETOOLONG, fmt::format("cannot listen on {}: the path must have 1 to {} bytes", path,
                                          sizeof(local.sun_path) - 1));
  }
  local.sun_family = AF_UNIX;
  std::memcpy(local.sun_path, path.c_str(), path.size() + 1);
  SocketGuard guard(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int raw = guard.get();
  if (raw < 0) throw_errno(errno, fmt::format("cannot listen on {}", path));
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || ::listen(raw, SOMAXCONN) != 0) {
    throw_errno(errno, fmt::format("cannot listen on {}", path));
  }
  return guard.release();
}

}  // namespace

std::string describe(const ListenAddress& address) {
  if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
    // A colon in the host marks an IPv6 address, which needs brackets to set it apart from the
    // port: ::1 with 7200 gives [::1]:7200.
    return tcp->host.find(':') != std::string::npos ? fmt::format("[{}]:{}", tcp->host, tcp->port)
                                                    : fmt::format("{}:{}", tcp->host, tcp->port);
  }
  return std::get<UnixSocketAddress>(address).path.string();
}

HttpReply answer_request(const HttpApplication& app, const RequestHead& head, std::string_view body,
                         ListenerKind listener) {
  // The order decides which refusal a request gets: with a foreign Origin, an unknown method and a
  // coded body it is answered 403, not 501 or 415. The application sees just what passes the three
  // checks.
  if (auto refusal = refuse_foreign_request(head, listener)) return std::move(*refusal);
  const auto method = method_from_name(head.method);
  if (!method) return detail_reply(501, std::string(reason_phrase(501)));
  if (!head.content_coding.empty()) return unsupported_coding_reply();
  return app.handle(*method, decode_target_path(head.target), body, body_declared_json(head));
}

// The listening socket, the application and what serve() and stop() share.
class HttpServer::Impl {
 public:
  Impl(const HttpApplication& app, std::size_t worker_threads, const ConnectionLimits& limits)
      : worker_threads(worker_threads), limits(limits), app_(app) {}

  ~Impl() { close_listener(); }

  void adopt(int fd) { listen_fd_ = fd; }
  int listen_socket() const noexcept { return listen_fd_; }

  void close_listener() noexcept {
    // The exchange hands the descriptor to one caller, so the reactor's callback, serve() and the
    // destructor may each come here. A second close could hit a descriptor the system has since
    // given to something else.
    const int fd = listen_fd_.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  HttpReply answer(const RequestHead& head, std::string_view body) const {
    return answer_request(app_, head, body, listener);
  }

  const std::size_t worker_threads;
  const ConnectionLimits limits;
  bool bound = false;
  // False once a stop left requests running on worker threads that use this object.
  bool drained = true;
  std::mutex reactor_mutex;
  bool stopping = false;                 // under reactor_mutex
  ConnectionReactor* reactor = nullptr;  // the one serve() runs, under reactor_mutex
  int port = 0;
  // Set by bind(), read by the workers after serve() started.
  ListenerKind listener = ListenerKind::kLoopbackTcp;
  // The socket file this server created: removed when serving ends, unless something else
  // has taken its place.
  std::optional<std::filesystem::path> socket_file;
  ino_t socket_inode = 0;
  dev_t socket_device = 0;

 private:
  const HttpApplication& app_;
  std::atomic<int> listen_fd_ = -1;
};

HttpServer::HttpServer(const HttpApplication& app, std::size_t worker_threads, const ConnectionLimits& limits)
    : impl_(std::make_unique<Impl>(app, std::max<std::size_t>(worker_threads, 1), limits)) {}

HttpServer::~HttpServer() {
  // Workers left serving after the drain go on using the server: it stays, reachable, until
  // the process ends.
  if (!impl_->drained) {
    static std::mutex& mutex = *new std::mutex();
    static auto& kept = *new std::vector<std::unique_ptr<Impl>>();
    std::lock_guard lock(mutex);
    // Moving the pointer leaves the Impl at its address, so the raw pointers in the callbacks of
    // serve() stay valid.
    kept.push_back(std::move(impl_));
  }
}

void HttpServer::bind(const ListenAddress& address) {
  if (impl_->bound) throw std::logic_error("HttpServer::bind called twice");
  prepare_process_once();
  if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
    impl_->listener = ListenerKind::kOtherTcp;
    impl_->adopt(bind_tcp(*tcp, impl_->port, impl_->listener));
  } else {
    const auto& unix_address = std::get<UnixSocketAddress>(address);
    impl_->listener = ListenerKind::kUnixSocket;
    impl_->adopt(bind_unix(unix_address));
    struct stat info {};
    // The identity is noted right after binding, for serve() to compare before it unlinks. If
    // stat() fails, socket_file stays empty and the file is left in place.
    if (::stat(unix_address.path.c_str(), &info) == 0) {
      impl_->socket_file = unix_address.path;
      impl_->socket_inode = info.st_ino;
      impl_->socket_device = info.st_dev;
    }
  }
  // Set last, so a bind() that threw can be tried again with another address.
  impl_->bound = true;
}

int HttpServer::port() const noexcept { return impl_->port; }

bool HttpServer::serve() {
  if (!impl_->bound) throw std::logic_error("HttpServer::serve called before bind");
  std::exception_ptr failure;
  {
    // The callbacks capture the Impl and not the server, since workers left after the drain may
    // still use it once the server object is gone.
    ConnectionReactor reactor(
        impl_->listen_socket(), impl_->limits, impl_->worker_threads,
        [impl = impl_.get()](const RequestHead& head, std::string_view body) { return impl->answer(head, body); },
        [impl = impl_.get()] { impl->close_listener(); });
    {
      // Publishing the reactor and reading the flag under one lock closes the gap with stop(): an
      // earlier stop() left stopping set, a later one finds the pointer. The lock ends before
      // run(), or stop() would wait for the whole of it.
      std::lock_guard lock(impl_->reactor_mutex);
      impl_->reactor = &reactor;
      if (impl_->stopping) reactor.stop();
    }
    try {
      impl_->drained = reactor.run();
    } catch (...) {
      failure = std::current_exception();
    }
    // Declared after the reactor, the lock is released before the reactor is destroyed, and by
    // then stop() sees a null pointer.
    std::lock_guard lock(impl_->reactor_mutex);
    impl_->reactor = nullptr;
  }
  impl_->close_listener();
  if (impl_->socket_file) {
    struct stat info {};
    // lstat() does not follow a symbolic link, so one put at the path fails the socket test and is
    // left alone, as is a new socket with another inode.
    if (::lstat(impl_->socket_file->c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_ino == impl_->socket_inode && info.st_dev == impl_->socket_device) {
      ::unlink(impl_->socket_file->c_str());
    }
    impl_->socket_file.reset();
  }
  if (failure) std::rethrow_exception(failure);
  return impl_->drained;
}

void HttpServer::stop() noexcept {
  std::lock_guard lock(impl_->reactor_mutex);
  impl_->stopping = true;
  // serve() needs this mutex to clear the pointer, so the reactor cannot be destroyed during the
  // call.
  if (impl_->reactor != nullptr) impl_->reactor->stop();
}

}  // namespace ai_service_server_base::server
