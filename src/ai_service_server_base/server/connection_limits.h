// The bounds that keep slow, idle and numerous clients from taking the HTTP server's worker
// threads: how long a connection may wait for its next request, how long one request may take
// to arrive, how long its reply may take to leave, how many connections are held at once and
// how long a stop waits for the requests in progress.
//
// A plain value type: copy it freely.
#pragma once

#include <chrono>
#include <cstddef>

namespace ai_service_server_base::server {

struct ConnectionLimits {
  using Seconds = std::chrono::duration<double>;

  // A connection without a byte of its next request (a fresh one or a kept-alive one) is
  // closed after this long. It holds no worker meanwhile.
  Seconds idle_timeout{5};
  // From the first byte of a request to its last byte of head and body, whatever the pace.
  // A request that misses it is closed; a head is read without holding a worker.
  Seconds request_timeout{30};
  // From the first byte of a reply to its last.
  Seconds reply_timeout{30};
  // How long a stop waits for requests already received to be answered.
  Seconds drain_timeout{10};
  // Open connections held at once; the oldest idle one makes way for a newcomer, and a
  // newcomer is closed when none is idle. Lowered to fit the process's descriptor limit.
  std::size_t max_connections = 4096;
  // A request head longer than this is refused (431) without a worker.
  std::size_t max_head_bytes = 32 * 1024;
  // A request whose head and body fit in this many bytes is read whole before it gets a
  // worker; a larger body is read by the worker, within request_timeout.
  std::size_t max_buffered_request_bytes = 64 * 1024;
  // Requests served on one connection before it is closed.
  std::size_t max_requests_per_connection = 1000;
};

}  // namespace ai_service_server_base::server
