// The HTTP server's connection handling. One thread (the one calling run()) accepts
// connections and, with epoll, holds the idle ones and reads requests (head and body) until
// they are whole; only then is a connection handed to a pool of worker threads, which answer
// it. So neither an idle keep-alive connection nor a client that sends its request slowly
// holds a worker; both are closed when their time (ConnectionLimits) is up.
//
// A worker that has answered keeps the connection while the client's next request follows
// quickly (ConnectionLimits::keep_alive_wait), so a busy kept-alive connection is served on
// one thread without a handoff per request; a connection that goes quiet goes back to the
// reactor.
//
// No worker waits for a client to read: a reply goes out at once when the socket takes it
// whole (the usual case); what it does not take is queued on the connection and written by
// the reactor as the socket drains. While a connection's unsent replies exceed
// max_unsent_reply_bytes its next requests are neither read nor served, and a connection
// whose replies make no progress for idle_timeout is closed. Refusals and "100 Continue" go
// through the same queue, after the replies before them.
//
// Memory: every request body held counts by its announced length in one bound
// (max_buffered_body_bytes, with a part kept for small bodies); a body past it is refused
// 503, one that arrives slower than min_body_bytes_per_second is answered 408 and its share
// freed. Each connection is read a slice at a time, so that one upload does not hold up the
// others. When a burst of large bodies or replies is over, the freed memory is handed back
// to the system.
//
//   ConnectionReactor reactor(listen_fd, limits, 128, answer, stop_listening);
//   bool drained = reactor.run();   // until stop(); false: requests were left running
//
// Framing (request_head.h): a request the server refuses to frame (a head too large, a line
// it cannot read, a chunked body, two different lengths, a body over the cap) is answered with
// its refusal and "Connection: close", and nothing after it is served; so is a request that
// comes after "Connection: close" from either side. When the table of connections is full, a
// newcomer takes the place of the held connection that has made progress the longest time ago.
//
// Stopping: stop() makes the reactor stop accepting (stop_listening is called on the reactor's
// thread), close every connection that is not being served, let the workers answer the
// requests they hold (each reply says "Connection: close") for up to drain_timeout, and
// return.
//
// Thread safety: run() on one thread, once; stop() from any thread, at any time, also before
// run(). `answer` runs on the worker threads, concurrently.
// Lifetime: when run() returns false, workers still serving were detached and go on using
// `answer`: whatever it refers to must then stay alive until the process ends.
#pragma once

#include "ai_service_server_base/server/connection_limits.h"
#include "ai_service_server_base/server/http_reply.h"
#include "ai_service_server_base/server/request_head.h"

#include <functional>
#include <memory>
#include <string_view>

namespace ai_service_server_base::server {

class ConnectionReactor {
 public:
  // The reply to one whole request: its head and its body (Content-Length bytes). An
  // exception becomes the JSON reply 500 {"detail": "Internal Server Error"}.
  using Answer = std::function<HttpReply(const RequestHead& head, std::string_view body)>;

  // `listen_fd` is a listening socket that stays owned by the caller; `stop_listening` closes
  // it. The descriptor limit of the process may lower limits.max_connections.
  ConnectionReactor(int listen_fd, ConnectionLimits limits, std::size_t worker_threads, Answer answer,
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
