// The bounds that keep slow, idle and numerous clients from taking the HTTP server's worker
// threads or its memory: how long a connection may wait for its next request, how long one
// request may take to arrive and at what pace its body must come, how long a reply may stall,
// how much of its replies a connection may leave unread, how much request data all
// connections may hold, how many connections are held at once and how long a stop waits for
// the requests in progress.
//
// A plain value type: copy it freely.
#pragma once

#include <chrono>
#include <cstddef>

namespace ai_service_server_base::server {

struct ConnectionLimits {
  using Seconds = std::chrono::duration<double>;

  // A connection without a byte of its next request (a fresh one or a kept-alive one) is
  // closed after this long. It holds no worker meanwhile. It is also how long the bytes of a
  // reply may wait for the client to take any of them: a connection whose replies make no
  // progress for this long is closed.
  Seconds idle_timeout{5};
  // From the first byte of a request to its last byte of head and body, whatever the pace.
  // A request that misses it is answered 408 and closed. Head and body are read without a
  // worker.
  Seconds request_timeout{30};
  // How long a stop waits for requests already received to be answered.
  Seconds drain_timeout{10};
  // After the last reply of a connection its sending side is shut and what the client still
  // sends is read and dropped (never served), so that the reply is not cut by a reset: until
  // the client closes, sends nothing for this long, or request_timeout has passed since the
  // reply.
  Seconds close_linger{2};
  // After a reply, how long the worker that sent it waits for the next request of the same
  // connection before handing the connection back to the reactor; only while no other
  // request waits for a worker. Zero: hand it back at once.
  std::chrono::microseconds keep_alive_wait{5000};
  // Open connections held at once. A newcomer to a full table takes the place of the held
  // connection whose last progress (a byte received, a reply sent) is the oldest; it is closed
  // when every connection is with a worker. Lowered to fit the process's descriptor limit.
  std::size_t max_connections = 4096;
  // A request head longer than this is refused (431); so is one header line longer than
  // max_header_line_bytes.
  std::size_t max_head_bytes = 32 * 1024;
  std::size_t max_header_line_bytes = 8 * 1024;
  // A request whose Content-Length is larger is refused (413) before a byte of its body is read.
  std::size_t max_body_bytes = 32 * 1024 * 1024;
  // Every request body held by the server, from its head until its request is answered,
  // counts in one bound: by what of it has arrived plus body_share_ahead (its whole announced
  // length when that is less). A request whose body does not fit, or stops fitting as it
  // arrives, is answered 503 and its connection closed. Bodies announcing small_body_bytes or
  // less may use all of the bound; larger ones leave small_body_reserve to them, so that many
  // clients sending large bodies never keep the API's ordinary small requests out.
  std::size_t max_buffered_body_bytes = 512 * 1024 * 1024;
  std::size_t small_body_bytes = 64 * 1024;
  std::size_t small_body_reserve = 64 * 1024 * 1024;
  std::size_t body_share_ahead = 1024 * 1024;
  // A body larger than small_body_bytes that is still arriving must keep up this many bytes
  // a second, counted from body_rate_grace after its head; one that falls behind is answered
  // 408 and its share of the body bound freed. Zero: no pace is required. Smaller bodies have
  // request_timeout alone.
  std::size_t min_body_bytes_per_second = 256 * 1024;
  Seconds body_rate_grace{1};
  // While more bytes of a connection's replies than this wait for the client to read them,
  // no further request of that connection is read or served. Workers never wait for a client:
  // what its socket does not take at once is written by the reactor as the client reads.
  std::size_t max_unsent_reply_bytes = 256 * 1024;
  // Requests served on one connection before it is closed.
  std::size_t max_requests_per_connection = 1000;
};

}  // namespace ai_service_server_base::server
