/*
 * Binds each error class to its fixed reply code and HTTP status, or, for the pipeline errors, to
 * a fallback text. Callers pass at most a message and the data of the case; the constructors hand
 * these on to the base class, which is where a missing message is replaced by the fixed word.
 */
#include "ai_service/exceptions/exceptions.h"

#include <utility>

namespace ai_service::exceptions {

using ai_service_common::exceptions::message_or_default;
using ai_service_common::models::response::ErrorCode;

FileQueueFullError::FileQueueFullError(std::optional<std::string> message)
    : ServiceError(message_or_default(std::move(message), "FileQueueFullError"), ErrorCode::QUEUE_FULL, 429) {}

KeyExistsButNotMatchError::KeyExistsButNotMatchError(std::optional<std::string> message)
    : ServiceError(message_or_default(std::move(message), "KeyExistsButNotMatchError"),
                   ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH, 400) {}

KeyExistsButOrlaIdNotMatchError::KeyExistsButOrlaIdNotMatchError(std::optional<std::string> message)
    : ServiceError(message_or_default(std::move(message), "KeyExistsButOrlaIdNotMatchError"),
                   ErrorCode::NOT_IMPLEMENT_ERROR, 501) {}

FileAlreadyQueuedError::FileAlreadyQueuedError(ErrorData data, std::optional<std::string> message)
    : DataInfoServiceError(message_or_default(std::move(message), "FileAlreadyQueuedError"),
                           ErrorCode::FILE_ALREADY_QUEUED, 409, std::move(data)) {}

// The message is required here, so it is passed on as given, with no fallback word.
CommonServerError::CommonServerError(std::string message)
    : ServiceError(std::move(message), ErrorCode::SERVER_ERROR, 500) {}

// The base is initialized first and gets a copy, so `message` is still whole when it is moved into
// the member. message() can thus report an absent message although what() shows the fallback.
PipelineError::PipelineError(std::optional<std::string> message, std::string_view fallback)
    : std::runtime_error(message_or_default(message, fallback)), message_(std::move(message)) {}

FileIndexError::FileIndexError(models::FileIndexStatus error_code, std::optional<std::string> message)
    : PipelineError(std::move(message), "FileIndexErrorError"), error_code_(error_code) {}

BadSubTaskError::BadSubTaskError(std::optional<std::string> message)
    : PipelineError(std::move(message), "BadSubTaskError") {}

PostTimeoutError::PostTimeoutError(std::optional<std::string> message)
    : PipelineError(std::move(message), "PostTimeoutError") {}

// runtime_error copies the text before the member takes it over by move.
KestrovaContentExtractionError::KestrovaContentExtractionError(std::string message, std::string file_uuid)
    : std::runtime_error(message), message_(std::move(message)), file_uuid_(std::move(file_uuid)) {}

}  // namespace ai_service::exceptions
