// The HTTP client's own failures, as an inference-server call raises them: no reply at all
// (refused, reset or broken connection, time-out) and an error status whose body is not the
// servers' reply envelope. An error status with an envelope body becomes a ServiceError
// instead (socket_request_wrapper.h).
//
// Thread safety: immutable values.
#pragma once

#include <stdexcept>
#include <string>

namespace ai_service::socket_request_wrapper {

// No complete reply: the connection could not be made, broke off or timed out.
class HttpConnectionError : public std::runtime_error {
 public:
  // `reason` is the HTTP client's own text for the failure ("Connection", "Read", ...); a
  // reply that does not come within the time-out is a failed read.
  HttpConnectionError(const std::string& method, const std::string& url, std::string reason);

  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// A reply with status 400 or more whose body is not a valid reply envelope.
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status_code, const std::string& url, std::string body);

  int status_code() const noexcept { return status_code_; }
  const std::string& body() const noexcept { return body_; }

 private:
  int status_code_;
  std::string body_;
};

}  // namespace ai_service::socket_request_wrapper
