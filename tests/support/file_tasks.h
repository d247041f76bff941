// Short constructors of file tasks for tests of the stores and the pipeline.
//
// Thread safety: pure functions.
#pragma once

#include "ai_service/models/file_task.h"

#include <optional>
#include <string>
#include <utility>

namespace ai_service::testing {

// Short names of the file task kinds that store tests use most.
inline constexpr models::FileTaskType kOcr = models::FileTaskType::IMAGE_OCR;
inline constexpr models::FileTaskType kCaption = models::FileTaskType::IMAGE_CAPTION;
inline constexpr models::FileTaskType kText = models::FileTaskType::DOCUMENT_TEXT;
inline constexpr models::FileTaskType kPlain = models::FileTaskType::PLAIN_TEXT;

inline models::FileTaskBase file_task(std::string uuid, models::UuidType type, models::FileTaskTypeSet tasks = {},
                                      std::optional<std::string> orla_id = std::nullopt) {
  models::FileTaskBase file;
  file.uuid = std::move(uuid);
  file.uuid_type = type;
  file.tasks = std::move(tasks);
  file.orla_id = std::move(orla_id);
  return file;
}

// A PATH file task asking for `tasks`.
inline models::FileTaskBase path_task(std::string path, models::FileTaskTypeSet tasks = {}) {
  return file_task(std::move(path), models::UuidType::PATH, std::move(tasks));
}

}  // namespace ai_service::testing
