#include "ai_service_server_base/server/http_server.h"

#include "ai_service_server_base/server/connection_reactor.h"

#include <fmt/format.h>
#include <httplib.h>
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
#include <cmath>
#include <csignal>
#include <cstring>
#include <strings.h>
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
  static const AddressInfoCategory& category = *new AddressInfoCategory();
  return category;
}

// The reason phrase of the statuses that the server gives itself.
const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

bool is_identity(const std::string& coding) {
  return coding.size() == 8 && ::strncasecmp(coding.c_str(), "identity", 8) == 0;
}

// The header under which a request's content coding is kept once it is taken off the
// request (see the pre-routing handler). The coding is refused: no client of the API needs
// one, and inflating a body would take memory that its length does not show.
constexpr const char* kRefusedCoding = "X-Refused-Content-Encoding";

HttpReply unsupported_coding_reply() {
  auto reply = detail_reply(415, reason_phrase(415));
  reply.headers.emplace_back("Accept-Encoding", "identity");
  return reply;
}

// Whether the request carries a chunked body, whose length is known only once it is read:
// the body cap could only stop such a body after reading it.
bool has_unframed_body(const httplib::Request& req) { return req.has_header("Transfer-Encoding"); }

// A request with neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3),
// as a bodiless POST from many clients has. httplib would read such a body until the
// connection closes: the request is given its length of 0 before its body is read.
void declare_missing_body(httplib::Request& req) {
  const bool takes_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (takes_body && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    req.headers.emplace("Content-Length", "0");
  }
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

int bind_tcp(const TcpAddress& address, int& bound_port) {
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
    const int code = rc == EAI_SYSTEM ? errno : rc;
    throw std::system_error(code, rc == EAI_SYSTEM ? std::generic_category() : address_info_category(),
                            fmt::format("cannot resolve {}", where));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    SocketGuard guard(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    const int raw = guard.get();
    if (raw < 0) {
      last_error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // Headers and body go out in two writes; without this the body waits for the peer's
    // delayed acknowledgement of the headers. Accepted sockets inherit the option.
    ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    if (::bind(raw, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(raw, SOMAXCONN) != 0) {
      last_error = errno;
      continue;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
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
    return tcp->host.find(':') != std::string::npos ? fmt::format("[{}]:{}", tcp->host, tcp->port)
                                                    : fmt::format("{}:{}", tcp->host, tcp->port);
  }
  return std::get<UnixSocketAddress>(address).path.string();
}

// httplib's server, given a socket bound here, so that binding reports its errors and keeps
// its options under our control.
class HttpServer::Impl : public httplib::Server {
 public:
  Impl(const HttpApplication& app, std::size_t worker_threads, const ConnectionLimits& limits)
      : worker_threads(worker_threads), limits(limits), app_(app) {
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    // Every path goes to the application, which does the routing; "[\s\S]" also takes the
    // line breaks that a percent-encoded path may hold.
    const std::string any = R"([\s\S]*)";
    Get(any, dispatch);
    Post(any, dispatch);
    Put(any, dispatch);
    Patch(any, dispatch);
    Delete(any, dispatch);
    Options(any, dispatch);
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      set_reply(res, HttpReply::plain_text(500, "Internal Server Error"));
    });
    set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      // The request is the server's own non-const object, handed on as const; it is changed
      // here, before its body is read.
      auto& request = const_cast<httplib::Request&>(req);
      // Every reply of the API is a computed JSON document: the Range header is ignored, as
      // a server may (RFC 9110, 14.2). httplib would otherwise cut the reply to the ranges
      // under the handler's own status, and repeat it once per range of a multi-range
      // request.
      request.ranges.clear();
      // A content coding is taken off, so that httplib reads the body as the bytes its
      // length declares (never inflated) and the connection stays in step for the next
      // request; answer() then refuses the request.
      request.headers.erase(kRefusedCoding);
      if (request.has_header("Content-Encoding")) {
        const auto coding = request.get_header_value("Content-Encoding");
        request.headers.erase("Content-Encoding");
        if (!is_identity(coding)) request.headers.emplace(kRefusedCoding, coding);
      }
      declare_missing_body(request);
      if (has_unframed_body(request)) {
        set_reply(res, detail_reply(411, reason_phrase(411)));
        res.set_header("Connection", "close");
        return HandlerResponse::Handled;
      }
      return HandlerResponse::Unhandled;
    });
    // A body longer than the cap is refused with 413 before it is read (httplib reads past
    // it without keeping it).
    set_payload_max_length(HttpServer::kMaxRequestBodyBytes);
    // httplib's own refusals (413, 400 for a request it cannot read, ...) come without a
    // body: they get the {"detail": ...} form of the application's own replies.
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) set_reply(res, detail_reply(res.status, reason_phrase(res.status)));
      return HandlerResponse::Unhandled;
    }));
    // Only for the Keep-Alive header of replies: the reactor applies the limits.
    set_keep_alive_max_count(limits.max_requests_per_connection);
    set_keep_alive_timeout(static_cast<time_t>(std::ceil(limits.idle_timeout.count())));
  }

  ~Impl() override { close_listener(); }

  void adopt(int fd) { svr_sock_ = fd; }
  int listen_socket() const noexcept { return svr_sock_; }

  void close_listener() noexcept {
    const auto fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  // One request of `connection`, parsed, routed and answered by httplib within the limits.
  bool serve_request(Connection& connection, bool last) {
    ConnectionStream stream(connection,
                            connection.request_started +
                                std::chrono::duration_cast<Connection::Clock::duration>(limits.request_timeout),
                            limits.reply_timeout);
    bool closed = false;
    return process_request(stream, last, closed, nullptr) && !closed;
  }

  const std::size_t worker_threads;
  const ConnectionLimits limits;
  bool bound = false;
  // False once a stop left requests running on worker threads that use this object.
  bool drained = true;
  std::mutex reactor_mutex;
  bool stopping = false;                   // under reactor_mutex
  ConnectionReactor* reactor = nullptr;    // the one serve() runs, under reactor_mutex
  int port = 0;
  // The socket file this server created: removed when serving ends, unless something else
  // has taken its place.
  std::optional<std::filesystem::path> socket_file;
  ino_t socket_inode = 0;
  dev_t socket_device = 0;

 private:
  static void set_reply(httplib::Response& res, const HttpReply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type.c_str());
  }

  void answer(const httplib::Request& req, httplib::Response& res) const {
    if (req.has_header(kRefusedCoding)) {
      set_reply(res, unsupported_coding_reply());
      return;
    }
    const auto method = method_from_name(req.method);
    if (!method) {
      set_reply(res, HttpReply::plain_text(405, "Method Not Allowed"));
      return;
    }
    set_reply(res, app_.handle(*method, req.path, req.body));
  }

  const HttpApplication& app_;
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
    kept.push_back(std::move(impl_));
  }
}

void HttpServer::bind(const ListenAddress& address) {
  if (impl_->bound) throw std::logic_error("HttpServer::bind called twice");
  prepare_process_once();
  if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
    impl_->adopt(bind_tcp(*tcp, impl_->port));
  } else {
    const auto& unix_address = std::get<UnixSocketAddress>(address);
    impl_->adopt(bind_unix(unix_address));
    struct stat info {};
    if (::stat(unix_address.path.c_str(), &info) == 0) {
      impl_->socket_file = unix_address.path;
      impl_->socket_inode = info.st_ino;
      impl_->socket_device = info.st_dev;
    }
  }
  impl_->bound = true;
}

int HttpServer::port() const noexcept { return impl_->port; }

bool HttpServer::serve() {
  if (!impl_->bound) throw std::logic_error("HttpServer::serve called before bind");
  std::exception_ptr failure;
  {
    ConnectionReactor reactor(
        impl_->listen_socket(), impl_->limits, impl_->worker_threads,
        [impl = impl_.get()](Connection& connection, bool last) { return impl->serve_request(connection, last); },
        [impl = impl_.get()] { impl->close_listener(); });
    {
      std::lock_guard lock(impl_->reactor_mutex);
      impl_->reactor = &reactor;
      if (impl_->stopping) reactor.stop();
    }
    try {
      impl_->drained = reactor.run();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(impl_->reactor_mutex);
    impl_->reactor = nullptr;
  }
  impl_->close_listener();
  if (impl_->socket_file) {
    struct stat info {};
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
  if (impl_->reactor != nullptr) impl_->reactor->stop();
}

}  // namespace ai_service_server_base::server
