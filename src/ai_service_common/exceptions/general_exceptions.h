// General errors shared by the service and the inference servers: a task asked for before its
// model is loaded, and the failures to hold or release an inference server's resource.
//
// Each takes its default message only when the argument is omitted; a given text, an empty
// one included, is kept unchanged.
//
// Thread safety: immutable values.
#pragma once

#include "ai_service_common/exceptions/service_exception.h"

#include <string>

namespace ai_service_common::exceptions {

// MODEL_NOT_LOADED_ERROR, 400.
class ModelNotLoadedError : public ServiceError {
 public:
  explicit ModelNotLoadedError(std::string message = "Model should be loaded before handling the task");
};

// ACQUIRE_RESOURCE_ERROR, 500.
class AcquireResourceFailedError : public ServiceError {
 public:
  explicit AcquireResourceFailedError(std::string message = "Acquire resource failed");
};

// RELEASE_RESOURCE_ERROR, 500.
class ReleaseResourceFailedError : public ServiceError {
 public:
  explicit ReleaseResourceFailedError(std::string message = "Release resource failed");
};

}  // namespace ai_service_common::exceptions
