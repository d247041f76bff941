// The service's own errors.
//
// Queue refusals and the general server error derive from ServiceError with a fixed code and
// HTTP status; the queueing route answers them with their JSON error reply. The pipeline
// errors (FileIndexError, BadSubTaskError, PostTimeoutError, KestrovaContentExtractionError)
// stay inside the indexing pipeline and are deliberately outside the ServiceError family, so a
// handler for ServiceError never catches them. An error raised from another keeps its cause
// with std::throw_with_nested.
//
// Thread safety: immutable values.
#pragma once

#include "ai_service/models/task_result.h"
#include "ai_service_common/exceptions/service_exception.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace ai_service::exceptions {

using ai_service_common::exceptions::DataInfoServiceError;
using ai_service_common::exceptions::ErrorData;
using ai_service_common::exceptions::ServiceError;

// The queued files plus one request would exceed the queue's capacity. QUEUE_FULL, 429.
class FileQueueFullError : public ServiceError {
 public:
  explicit FileQueueFullError(std::optional<std::string> message = std::nullopt);
};

// A uuid is queued already with another uuid type. KEY_EXISTS_BUT_TYPE_NOT_MATCH, 400.
class KeyExistsButNotMatchError : public ServiceError {
 public:
  explicit KeyExistsButNotMatchError(std::optional<std::string> message = std::nullopt);
};

// A uuid is queued already under another orla_id. NOT_IMPLEMENT_ERROR, 501.
class KeyExistsButOrlaIdNotMatchError : public ServiceError {
 public:
  explicit KeyExistsButOrlaIdNotMatchError(std::optional<std::string> message = std::nullopt);
};

// Files of a request were queued already and it adds no task kind to them; `data` (the queue
// passes its FilesAlreadyQueued record) goes back to the client. FILE_ALREADY_QUEUED, 409.
class FileAlreadyQueuedError : public DataInfoServiceError {
 public:
  explicit FileAlreadyQueuedError(ErrorData data, std::optional<std::string> message = std::nullopt);
};

// A failure of the indexing pipeline as a whole. SERVER_ERROR, 500.
class CommonServerError : public ServiceError {
 public:
  explicit CommonServerError(std::string message);
};

// The pipeline errors' common shape: an optional message, and a text that falls back to a
// fixed word when the message is absent or empty.
class PipelineError : public std::runtime_error {
 public:
  const std::optional<std::string>& message() const noexcept { return message_; }

 protected:
  PipelineError(std::optional<std::string> message, std::string_view fallback);

 private:
  std::optional<std::string> message_;
};

// One file failed; `error_code` says how. Raised by the client of the desktop client's file
// API for each failed call; the dispatch and document conversion tasks list the file as
// failed with this status.
class FileIndexError : public PipelineError {
 public:
  explicit FileIndexError(models::FileIndexStatus error_code, std::optional<std::string> message = std::nullopt);

  models::FileIndexStatus error_code() const noexcept { return error_code_; }

 private:
  models::FileIndexStatus error_code_;
};

// A finished task returned a follow-up task for a stage that already started this round.
class BadSubTaskError : public PipelineError {
 public:
  explicit BadSubTaskError(std::optional<std::string> message = std::nullopt);
};

// A request to an inference server failed on every attempt.
class PostTimeoutError : public PipelineError {
 public:
  explicit PostTimeoutError(std::optional<std::string> message = std::nullopt);
};

// The content extraction of one file failed (download, unpacking, reading).
class KestrovaContentExtractionError : public std::runtime_error {
 public:
  KestrovaContentExtractionError(std::string message, std::string file_uuid);

  const std::string& message() const noexcept { return message_; }
  const std::string& file_uuid() const noexcept { return file_uuid_; }

 private:
  std::string message_;
  std::string file_uuid_;
};

}  // namespace ai_service::exceptions
