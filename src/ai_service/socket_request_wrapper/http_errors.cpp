/*
 * Builds the message texts of the two HTTP failures and keeps their details.
 */
#include "ai_service/socket_request_wrapper/http_errors.h"

#include <fmt/format.h>

#include <utility>

namespace ai_service::socket_request_wrapper {

// The base is initialised first, so `reason` is formatted before it is moved away.
HttpConnectionError::HttpConnectionError(const std::string& method, const std::string& url, std::string reason)
    : std::runtime_error(fmt::format("{} {} failed: {}", method, url, reason)), reason_(std::move(reason)) {}

// 404 gives "404 Client Error for url: ...", 503 gives "503 Server Error for url: ...".
HttpStatusError::HttpStatusError(int status_code, const std::string& url, std::string body)
    : std::runtime_error(fmt::format("{} {} Error for url: {}", status_code, status_code < 500 ? "Client" : "Server",
                                     url)),
      status_code_(status_code),
      body_(std::move(body)) {}

}  // namespace ai_service::socket_request_wrapper
