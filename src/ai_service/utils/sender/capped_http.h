// One HTTP request whose reply body is read up to a limit: a receiver's reply is outside
// input, so a reply larger than the limit is refused instead of being held in memory whole.
//
// Header-only over cpp-httplib; include it from .cpp files only.
//
// Thread safety: as the client passed in (one request at a time per client).
#pragma once

#include "ai_service/socket_request_wrapper/http_errors.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ai_service::utils::sender {

// Receivers' replies above this size are refused.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct HttpReply {
  int status = 0;
  std::string body;
};

// Sends `method` `target` with `client` (an httplib::Client or SSLClient): `body` as
// `content_type` when the content type is not empty, and `headers`. `url` names the
// request in errors. Throws socket_request_wrapper::HttpConnectionError without a complete
// reply, a body above `max_bytes` included.
template <class Client>
HttpReply send_capped(Client& client, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& content_type, const std::string& url, const httplib::Headers& headers = {},
                      std::size_t max_bytes = kMaxReplyBytes) {
  httplib::Request request;
  request.method = method;
  request.path = target;
  request.headers = headers;
  if (!content_type.empty()) {
    request.body = body;
    request.set_header("Content-Type", content_type);
  }
  HttpReply reply;
  bool too_large = false;
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
    too_large = reply.body.size() + length > max_bytes;
    if (!too_large) reply.body.append(data, length);
    return !too_large;
  };
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!client.send(request, response, error)) {
    throw socket_request_wrapper::HttpConnectionError(
        method, url, too_large ? fmt::format("the reply is larger than {} bytes", max_bytes) : httplib::to_string(error));
  }
  reply.status = response.status;
  return reply;
}

}  // namespace ai_service::utils::sender
