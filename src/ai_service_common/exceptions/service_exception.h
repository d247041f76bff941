// The errors that may reach an HTTP client, and the JSON error reply that answers one.
//
// A ServiceError carries its message (also its what() text, nothing added), an ErrorCode for
// the reply envelope and the HTTP status of the reply. Concrete errors fix code and status in
// their constructors.
//
// Thread safety: immutable values; get_json_response is pure.
#pragma once

#include "ai_service_common/exceptions/error_data.h"
#include "ai_service_common/models/response/error_code.h"
#include "ai_service_common/models/response/json_response.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ai_service_common::exceptions {

using models::response::ErrorCode;
using models::response::JsonResponse;

class ServiceError : public std::runtime_error {
 public:
  ServiceError(std::string message, ErrorCode error_code, int status_code = 500);

  const std::string& message() const noexcept { return message_; }
  ErrorCode error_code() const noexcept { return error_code_; }
  int status_code() const noexcept { return status_code_; }
  // True for statuses of 500 and above: the HTTP layer logs those with their trace.
  bool is_server_error() const noexcept { return status_code_ >= 500; }

 private:
  std::string message_;
  ErrorCode error_code_;
  int status_code_;
};

// A ServiceError whose reply hands `data` back to the client (null when absent).
class DataInfoServiceError : public ServiceError {
 public:
  DataInfoServiceError(std::string message, ErrorCode error_code, int status_code,
                       std::optional<ErrorData> data = std::nullopt);

  const std::optional<ErrorData>& data() const noexcept { return data_; }

 private:
  std::optional<ErrorData> data_;
};

// Raised by the file guard for a delete or move outside the service's own folders.
// SERVICE_PERMISSION_ERROR, 500.
class UnauthorizedFileWriteError : public ServiceError {
 public:
  // An absent or empty message becomes the default text.
  explicit UnauthorizedFileWriteError(std::optional<std::string> message = std::nullopt);
};

// The JSON error reply of a ServiceError: the envelope with status "error", the error's
// message and code, plus "data" for a DataInfoServiceError; the HTTP status is the error's.
// Builds the reply only; logs nothing.
JsonResponse get_json_response(const ServiceError& exception);

// `message` unless it is absent or empty, else `fallback`: the rule of every error whose
// message has a default text.
std::string message_or_default(std::optional<std::string> message, std::string_view fallback);

}  // namespace ai_service_common::exceptions
