// The HTTP/1.1 server that serves an HttpApplication on a TCP host and port or on a
// Unix-domain socket, running the application's handlers on a pool of worker threads.
//
//   HttpServer server(app);
//   server.bind(TcpAddress{"127.0.0.1", 7200});   // std::system_error when it cannot
//   server.serve();                                // blocks until stop()
//
// The server binds its socket itself: a port in use is refused (SO_REUSEADDR only, never
// SO_REUSEPORT), and every failure arrives as a std::system_error whose text names the
// address. Connections are held by a ConnectionReactor: a worker thread is taken only by a
// request that has arrived whole (head and body), never by an idle or slowly sending
// connection, within the bounds of ConnectionLimits. Requests are framed by the server itself
// (request_head.h) and every reply carries its Content-Length. The first bind ignores SIGPIPE for the process, so a client that goes
// away mid-reply costs a failed write, never the process, and raises the process's descriptor
// limit to its hard limit. A Unix-domain socket file that the server created is removed when
// serve() ends. The server knows whether it listens on a loopback address, a Unix-domain
// socket or another address, and applies the local request guard for that kind of listener.
//
// Thread safety: bind() and serve() from one thread; stop() from any thread, at any time.
// Lifetime: the application must outlive the server; destroy the server only after serve()
// has returned. When serve() returned false, handlers still run on detached workers: the
// server then leaks itself on destruction, and the application must stay alive too.
#pragma once

#include "ai_service_server_base/server/connection_limits.h"
#include "ai_service_server_base/server/http_application.h"
#include "ai_service_server_base/server/local_request_guard.h"
#include "ai_service_server_base/server/request_head.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace ai_service_server_base::server {

struct TcpAddress {
  std::string host;
  std::int64_t port = 0;  // 0: any free port (see HttpServer::port); beyond 0..65535 refused at bind
};

struct UnixSocketAddress {
  std::filesystem::path path;
};

using ListenAddress = std::variant<TcpAddress, UnixSocketAddress>;

// "127.0.0.1:7200" or the socket path.
std::string describe(const ListenAddress& address);

// The server's reply to one whole request framed by frame_request, on a listener of the given
// kind: the refusals of the local request guard (403, 400; local_request_guard.h), 501 for a
// method HTTP does not define, 415 for a body in a content coding, else the application's reply
// for the percent-decoded path (told whether the body was declared JSON). Every reply of the
// API is a computed JSON document: the Range header is ignored, as a server may (RFC 9110,
// 14.2).
HttpReply answer_request(const HttpApplication& app, const RequestHead& head, std::string_view body,
                         ListenerKind listener);

class HttpServer {
 public:
  // A handler may block for minutes on a peer: a pool much larger than the core count keeps
  // other clients from waiting behind them. An idle worker costs a few pages of stack and no
  // CPU.
  static constexpr std::size_t kDefaultWorkerThreads = 128;

  // The largest request body read. The largest request of the API (a full queue of files
  // with the longest ids, a batch of texts to embed) stays far below it; a request announcing
  // a longer body is answered 413 before a byte of the body is read, and its connection
  // closed. Bodies must be plain (no Content-Encoding: 415) and framed by Content-Length (411
  // for a chunked body), so the cap bounds what a request holds in memory; a request with no
  // length and no chunking has an empty body.
  // The Range header of requests is ignored: every reply is whole.
  static constexpr std::size_t kMaxRequestBodyBytes = ConnectionLimits{}.max_body_bytes;

  explicit HttpServer(const HttpApplication& app, std::size_t worker_threads = kDefaultWorkerThreads,
                      const ConnectionLimits& limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Creates, binds and listens on the socket. For a Unix-domain socket nothing may exist at
  // the path (EADDRINUSE otherwise). Throws std::system_error; std::logic_error when called
  // twice.
  void bind(const ListenAddress& address);

  // The bound TCP port (the chosen one for port 0); 0 for a Unix-domain socket.
  int port() const noexcept;

  // Accepts and serves connections until stop(); returns at once when stop() came first.
  // After stop() it accepts no more, closes the connections without a request in progress,
  // and waits up to ConnectionLimits::drain_timeout for the requests in progress. True when
  // they all finished; false when some were left running. Throws std::system_error when the
  // connection handling fails; std::logic_error before bind().
  bool serve();

  // Makes serve() stop accepting and return after the drain; idempotent.
  void stop() noexcept;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ai_service_server_base::server
