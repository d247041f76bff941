/*
 * Builds the errors and turns one into its HTTP reply. The constructors hand text, code and status
 * down to ServiceError, and get_json_response later reads them back, choosing the envelope by the
 * runtime type of the error.
 */
#include "ai_service_common/exceptions/service_exception.h"

#include "ai_service_common/models/response/app_response.h"

#include <utility>

namespace ai_service_common::exceptions {

namespace {

using models::response::AppResponse;
using models::response::DataInfoServiceResponse;
using models::response::StatusEnum;

}  // namespace

// The base is initialised before the members, so it copies `message` while the text is still
// whole; only then does message_ take it over.
ServiceError::ServiceError(std::string message, ErrorCode error_code, int status_code)
    : std::runtime_error(message), message_(std::move(message)), error_code_(error_code), status_code_(status_code) {}

DataInfoServiceError::DataInfoServiceError(std::string message, ErrorCode error_code, int status_code,
                                           std::optional<ErrorData> data)
    : ServiceError(std::move(message), error_code, status_code), data_(std::move(data)) {}

UnauthorizedFileWriteError::UnauthorizedFileWriteError(std::optional<std::string> message)
    : ServiceError(message_or_default(std::move(message), "Try to write or move file from directory that is not allowed"),
                   ErrorCode::SERVICE_PERMISSION_ERROR, 500) {}

// The presence test must come before the dereference; a message of blanks is not empty and is
// kept.
std::string message_or_default(std::optional<std::string> message, std::string_view fallback) {
  return message && !message->empty() ? std::move(*message) : std::string(fallback);
}

JsonResponse get_json_response(const ServiceError& exception) {
  // The cast looks at the runtime type, so an error caught as a plain ServiceError still answers
  // with its data.
  if (const auto* with_data = dynamic_cast<const DataInfoServiceError*>(&exception)) {
    DataInfoServiceResponse body;
    body.status = StatusEnum::ERROR;
    body.message = with_data->message();
    body.error_code = with_data->error_code();
    // An absent record is written as an explicit null, so the client finds a "data" member in
    // either case.
    body.data = with_data->data() ? with_data->data()->to_json() : record::Json(nullptr);
    return JsonResponse{exception.status_code(), record::to_json(body)};
  }
  // This envelope has no "data" member at all, unlike the null one above.
  const AppResponse body = AppResponse::get_error_response(exception.message(), exception.error_code());
  return JsonResponse{exception.status_code(), record::to_json(body)};
}

}  // namespace ai_service_common::exceptions
