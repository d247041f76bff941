#include "ai_service_server_base/server/request_head.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace ai_service_server_base::server {
namespace {

bool iequals(std::string_view a, std::string_view b) noexcept { return equals_ignoring_ascii_case(a, b); }

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Field values may hold visible characters, spaces, tabs and bytes beyond ASCII.
bool is_field_value(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The line up to (not including) its LF, without a CR before it.
std::string_view strip_cr(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls `each` with every comma-separated element of a list value, trimmed; stops early
// when it returns false.
template <class F>
bool for_each_element(std::string_view value, F each) {
  while (true) {
    const auto comma = value.find(',');
    if (!each(trim(value.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

FramedRequest refuse(int status) {
  FramedRequest framed;
  framed.refusal = FramingRefusal{status};
  return framed;
}

// Reads a Content-Length value: one or more equal decimal numbers. A number too large for
// size_t is larger than any cap.
std::optional<std::size_t> parse_length(std::string_view value, bool& too_large) {
  std::optional<std::size_t> found;
  const bool ok = for_each_element(value, [&](std::string_view element) {
    if (element.empty() || !std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::size_t number = 0;
    for (const char c : element) {
      const std::size_t digit = static_cast<std::size_t>(c - '0');
      if (number > (SIZE_MAX - digit) / 10) {
        too_large = true;
        number = SIZE_MAX;
        break;
      }
      number = number * 10 + digit;
    }
    if (found && *found != number) return false;
    found = number;
    return true;
  });
  if (!ok) return std::nullopt;
  return found;
}

// Splits an absolute-form target ("http://host/a?b") into its authority ("host") and its
// origin-form path and query ("/a?b"); any other target is returned as it is.
std::string_view origin_form(std::string_view target, std::string_view& authority) noexcept {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      const auto slash = target.find('/', scheme.size());
      authority = target.substr(scheme.size(), slash == std::string_view::npos ? slash : slash - scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target;
}

void note_header(SingleHeader& header, std::string_view value) noexcept {
  if (header.value) {
    header.repeated = true;
  } else {
    header.value = value;
  }
}

FramedRequest parse_head(std::string_view head, const FramingLimits& limits) {
  RequestHead parsed;
  parsed.size = head.size();
  std::size_t line_end = head.find('\n');
  const std::string_view request_line = strip_cr(head.substr(0, line_end));

  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return refuse(400);
  parsed.method = request_line.substr(0, first_space);
  const std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = request_line.substr(last_space + 1);
  if (!is_token(parsed.method)) return refuse(400);
  if (target.size() > limits.max_target_bytes) return refuse(414);
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
      })) {
    return refuse(400);
  }
  parsed.target = origin_form(target, parsed.target_authority);
  if (parsed.target.front() != '/') return refuse(400);
  if (version == "HTTP/1.0") {
    parsed.minor_version = 0;
  } else if (version.size() == 8 && version.starts_with("HTTP/1.") && std::isdigit(static_cast<unsigned char>(version[7]))) {
    // HTTP/1.1, or a later minor version, which a 1.1 server answers as 1.1 (RFC 9110, 2.5).
    parsed.minor_version = 1;
  } else if (version.size() == 8 && version.starts_with("HTTP/") && version[6] == '.' &&
             std::isdigit(static_cast<unsigned char>(version[5])) && std::isdigit(static_cast<unsigned char>(version[7]))) {
    return refuse(505);
  } else {
    return refuse(400);
  }

  bool keep_alive = false;
  bool close = false;
  bool has_length = false;
  std::size_t header_count = 0;
  while (line_end != std::string_view::npos && line_end + 1 < head.size()) {
    const std::size_t start = line_end + 1;
    line_end = head.find('\n', start);
    const std::string_view line = strip_cr(head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start));
    if (line.empty()) break;  // the blank line that ends the head
    if (line.size() > limits.max_header_line_bytes || ++header_count > limits.max_header_count) return refuse(431);
    // A line folded onto the one before (obsolete), or a name with white space before its colon.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (!is_token(name) || !is_field_value(value)) return refuse(400);

    if (iequals(name, "content-length")) {
      bool too_large = false;
      const auto length = parse_length(value, too_large);
      if (!length || (has_length && *length != parsed.content_length)) return refuse(400);
      has_length = true;
      parsed.content_length = *length;
      if (too_large) parsed.content_length = SIZE_MAX;
    } else if (iequals(name, "transfer-encoding")) {
      // A chunked body's length is known only once it is read: the cap could only stop it after.
      return refuse(411);
    } else if (iequals(name, "connection")) {
      for_each_element(value, [&](std::string_view option) {
        if (iequals(option, "close")) close = true;
        if (iequals(option, "keep-alive")) keep_alive = true;
        return true;
      });
    } else if (iequals(name, "expect")) {
      parsed.expect_continue = parsed.expect_continue || iequals(value, "100-continue");
    } else if (iequals(name, "content-encoding")) {
      if (parsed.content_coding.empty() && !value.empty() && !iequals(value, "identity")) parsed.content_coding = value;
    } else if (iequals(name, "host")) {
      note_header(parsed.host, value);
    } else if (iequals(name, "origin")) {
      note_header(parsed.origin, value);
    } else if (iequals(name, "content-type")) {
      note_header(parsed.content_type, value);
    }
  }
  if (parsed.minor_version == 0) parsed.expect_continue = false;
  if (parsed.content_length > limits.max_body_bytes) return refuse(413);
  parsed.close = close || (parsed.minor_version == 0 && !keep_alive);
  FramedRequest framed;
  framed.head = parsed;
  return framed;
}

// Frames the request whose request line starts `data`.
FramedRequest frame_from_request_line(std::string_view data, std::size_t& scanned, const FramingLimits& limits) {
  // The search restarts a little before where the last one stopped: the blank line's bytes may
  // have arrived in two reads.
  std::size_t from = scanned > 2 ? scanned - 2 : 0;
  std::size_t line_start = from;
  // Where the line holding `from` starts: the lines before it were measured last time.
  if (from > 0) {
    const auto previous = data.rfind('\n', from - 1);
    line_start = previous == std::string_view::npos ? 0 : previous + 1;
  }
  for (std::size_t i = data.find('\n', from); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    const std::size_t length = i - line_start;
    // Limits of a single line are checked as the head arrives, so that a client cannot make the
    // server buffer a line it will refuse anyway.
    if (line_start == 0 && length > limits.max_target_bytes + 64) return refuse(414);
    if (line_start != 0 && length > limits.max_header_line_bytes + 1) return refuse(431);
    if (length == 0 || (length == 1 && data[line_start] == '\r')) {
      // A blank line: the head ends here (a blank first line is no request line).
      const std::size_t end = i + 1;
      if (end > limits.max_head_bytes) return refuse(431);
      if (line_start == 0) return refuse(400);
      return parse_head(data.substr(0, end), limits);
    }
    line_start = i + 1;
  }
  const std::size_t open_line = data.size() - line_start;
  if (line_start == 0 && open_line > limits.max_target_bytes + 64) return refuse(414);
  if (line_start != 0 && open_line > limits.max_header_line_bytes + 1) return refuse(431);
  if (data.size() > limits.max_head_bytes) return refuse(431);
  scanned = data.size();
  return {};
}

}  // namespace

FramedRequest frame_request(std::string_view data, std::size_t& scanned, const FramingLimits& limits) {
  std::size_t skipped = 0;
  std::size_t empty_lines = 0;
  while (skipped < data.size() && (data[skipped] == '\n' || data[skipped] == '\r')) {
    if (data[skipped] == '\r') {
      if (skipped + 1 == data.size()) break;  // its line feed may be on its way
      if (data[skipped + 1] != '\n') return refuse(400);
      ++skipped;
    }
    ++skipped;
    if (++empty_lines > kMaxSkippedEmptyLines) return refuse(400);
  }
  std::size_t inner_scanned = scanned > skipped ? scanned - skipped : 0;
  auto framed = frame_from_request_line(data.substr(skipped), inner_scanned, limits);
  scanned = skipped + inner_scanned;
  framed.skipped = skipped;
  if (framed.head) framed.head->size += skipped;
  return framed;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string decode_target_path(std::string_view target) {
  const auto end = target.find_first_of("?#");
  const std::string_view path = target.substr(0, end);
  std::string decoded;
  decoded.reserve(path.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  return decoded;
}

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

}  // namespace ai_service_server_base::server
