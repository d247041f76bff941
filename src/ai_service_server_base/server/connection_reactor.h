// The HTTP server's connection handling: one thread (the one calling run()) accepts
// connections, holds the idle ones and reads the first bytes of each request with epoll, and
// hands a connection to a pool of worker threads only once its request head (and a small body
// with it) has arrived. So neither an idle keep-alive connection nor a client that sends its
// request slowly holds a worker; both are closed when their time (ConnectionLimits) is up.
//
//   ConnectionReactor reactor(listen_fd, limits, 128, serve_request, stop_listening);
//   bool drained = reactor.run();   // until stop(); false: requests were left running
//
// Stopping: stop() makes the reactor stop accepting (stop_listening is called on the reactor's
// thread), close every connection that is not being served, let the workers answer the
// requests they hold (each reply says "Connection: close") for up to drain_timeout, and
// return.
//
// Thread safety: run() on one thread, once; stop() from any thread, at any time, also before
// run(). serve_request runs on the worker threads, concurrently.
// Lifetime: when run() returns false, workers still serving were detached and go on using
// serve_request: whatever it refers to must then stay alive until the process ends.
#pragma once

#include "ai_service_server_base/server/connection_limits.h"
#include "ai_service_server_base/server/connection_stream.h"

#include <functional>
#include <memory>

namespace ai_service_server_base::server {

class ConnectionReactor {
 public:
  // Serves one request of the connection; `last` asks for the connection to close after it.
  // Returns true when the connection may carry another request.
  using ServeRequest = std::function<bool(Connection& connection, bool last)>;

  // `listen_fd` is a listening socket that stays owned by the caller; `stop_listening` closes
  // it. The descriptor limit of the process may lower limits.max_connections.
  ConnectionReactor(int listen_fd, ConnectionLimits limits, std::size_t worker_threads, ServeRequest serve_request,
                    std::function<void()> stop_listening);
  ~ConnectionReactor();
  ConnectionReactor(const ConnectionReactor&) = delete;
  ConnectionReactor& operator=(const ConnectionReactor&) = delete;

  // Serves until stop() and the drain that follows. True when every request handed to a
  // worker was answered; false when drain_timeout passed first. Throws std::system_error when
  // epoll cannot be set up.
  bool run();

  // Idempotent; from any thread (it takes no lock: a flag and a write to an eventfd).
  void stop() noexcept;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ai_service_server_base::server
