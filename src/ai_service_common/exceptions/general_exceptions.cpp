/*
 * Passes a fixed code and HTTP status to ServiceError for three errors, with the message moved
 * through unchanged. The model error's 400 keeps it out of is_server_error, while the two resource
 * errors count as server errors.
 */
#include "ai_service_common/exceptions/general_exceptions.h"

#include <utility>

namespace ai_service_common::exceptions {

ModelNotLoadedError::ModelNotLoadedError(std::string message)
    : ServiceError(std::move(message), ErrorCode::MODEL_NOT_LOADED_ERROR, 400) {}

AcquireResourceFailedError::AcquireResourceFailedError(std::string message)
    : ServiceError(std::move(message), ErrorCode::ACQUIRE_RESOURCE_ERROR, 500) {}

ReleaseResourceFailedError::ReleaseResourceFailedError(std::string message)
    : ServiceError(std::move(message), ErrorCode::RELEASE_RESOURCE_ERROR, 500) {}

}  // namespace ai_service_common::exceptions
