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
// neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3), and is served with
// an empty body. A few empty lines before a request line are skipped (RFC 9112, 2.2): some
// clients send CRLF after a POST body. HTTP/1.x of a minor version above 1 is served as
// HTTP/1.1; an HTTP/1.0 request never waits for "100 Continue".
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

// A header the server reads once: its (trimmed) value when present, and whether it came more
// than once (its meaning is then ambiguous, and the value is the first one's).
struct SingleHeader {
  std::optional<std::string_view> value;
  bool repeated = false;
};

struct RequestHead {
  // Bytes of the head, from the first byte given to frame_request (empty lines skipped before
  // the request line included) to the blank line that ends it, included: the body starts there.
  std::size_t size = 0;
  std::string_view method;
  // The origin form (path and query): an absolute-form target gives its path and query here
  // and its authority in `target_authority`.
  std::string_view target;
  std::string_view target_authority;
  // HTTP/1.<minor_version>: 0 or 1 (a later HTTP/1.x is served as 1.1).
  int minor_version = 1;
  std::size_t content_length = 0;
  // The client asked to close, or spoke HTTP/1.0 without asking to keep the connection.
  bool close = false;
  // "Expect: 100-continue" in an HTTP/1.1 request: the client waits for an interim reply before
  // its body. An HTTP/1.0 client does not know interim replies (RFC 9110, 10.1.1).
  bool expect_continue = false;
  // The request's content coding when it is not "identity" (a body the server refuses);
  // empty otherwise.
  std::string_view content_coding;
  // Read by the local request guard (local_request_guard.h) and the JSON body check.
  SingleHeader host;
  SingleHeader origin;
  SingleHeader content_type;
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
  // Bytes of empty lines at the start of the data, before any request line (at most
  // kMaxSkippedEmptyLines of them; more are refused with 400). With a head they are counted in
  // its size; without one, a reader may drop them: they are no part of a request.
  std::size_t skipped = 0;
};

// Empty lines ignored where a request line is expected.
inline constexpr std::size_t kMaxSkippedEmptyLines = 8;

// Frames the request at the start of `data`. `scanned` (in/out) is how many bytes of `data`
// were already searched for the head's end without finding it; start with 0 for each
// request. A partial head is refused as soon as it is longer than a limit allows.
FramedRequest frame_request(std::string_view data, std::size_t& scanned, const FramingLimits& limits);

// The path of a request target: the part before '?' or '#', percent-decoded ("%41" becomes
// "A"; a '%' not followed by two hex digits stays as it is; '+' stays '+').
std::string decode_target_path(std::string_view target);

// Whether two texts are equal when ASCII letters are compared without case, as header names,
// tokens and host names are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The reason phrase of a status ("Not Found"); "Unknown" for one the server never sends.
std::string_view reason_phrase(int status) noexcept;

}  // namespace ai_service_server_base::server
