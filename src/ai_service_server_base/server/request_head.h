// The framing of HTTP/1.1 requests as the server reads them off a connection: where a
// request head ends, what it says (method, target, body length, whether the connection ends
// with it), and the refusals that end the connection because the stream can no longer be
// read as requests (a head too large, an unreadable request line, a chunked body, two
// different lengths, a body over the cap).
//
//   const auto framed = frame_request(buffered_bytes, scanned, limits);
//   if (framed.refusal) { answer framed.refusal->status, then close; }
//   else if (framed.head && bytes.size() >= framed.head->size + framed.head->content_length) { serve; }
//
// Only what the service needs is taken from a head; every other header is skipped after its
// syntax is checked. A request's body is framed by Content-Length alone: a request with
// neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3).
//
// Thread safety: pure functions. The string_views of a RequestHead point into the bytes
// given to frame_request and live as long as they do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_server_base::server {

struct FramingLimits {
  // The whole head, request line and blank line included.
  std::size_t max_head_bytes = 32 * 1024;
  // One header line.
  std::size_t max_header_line_bytes = 8 * 1024;
  // The request target (414 beyond).
  std::size_t max_target_bytes = 8 * 1024;
  // Header lines in one head.
  std::size_t max_header_count = 128;
  // The largest body read (413 beyond, before a byte of it is read).
  std::size_t max_body_bytes = 32 * 1024 * 1024;
};

struct RequestHead {
  // Bytes of the head, blank line included: the body starts there.
  std::size_t size = 0;
  std::string_view method;
  std::string_view target;
  int minor_version = 1;  // HTTP/1.<minor_version>
  std::size_t content_length = 0;
  // The client asked to close, or spoke HTTP/1.0 without asking to keep the connection.
  bool close = false;
  // "Expect: 100-continue": the client waits for an interim reply before its body.
  bool expect_continue = false;
  // The request's content coding when it is not "identity" (a body the server refuses);
  // empty otherwise.
  std::string_view content_coding;
};

// A request that ends the connection: answered with `status` and {"detail": reason}, then
// the connection is closed and nothing more is read from it.
struct FramingRefusal {
  int status = 400;
};

struct FramedRequest {
  // Set when the head is complete and acceptable.
  std::optional<RequestHead> head;
  // Set when the bytes can no longer be read as requests.
  std::optional<FramingRefusal> refusal;
  // Neither: the head is not complete yet. `scanned` says how far the search for its end got,
  // so that the next call does not scan again.
};

// Frames the request at the start of `data`. `scanned` (in/out) is how many bytes of `data`
// were already searched for the head's end without finding it; start with 0 for each
// request. A partial head is refused as soon as it is longer than a limit allows.
FramedRequest frame_request(std::string_view data, std::size_t& scanned, const FramingLimits& limits);

// The path of a request target: the part before '?' or '#', percent-decoded ("%41" becomes
// "A"; a '%' not followed by two hex digits stays as it is; '+' stays '+').
std::string decode_target_path(std::string_view target);

// The reason phrase of a status ("Not Found"); "Unknown" for one the server never sends.
std::string_view reason_phrase(int status) noexcept;

}  // namespace ai_service_server_base::server
