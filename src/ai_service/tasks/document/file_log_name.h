// What the document tasks' log lines name a file by.
//
// Thread safety: as the file's queue (file_task_wrapper.h).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"

#include <string>

namespace ai_service::tasks::document {

// The file's path, or its uuid when the path is absent or cannot be read, so that writing a
// log line never fails a file.
inline std::string file_name_for_log(const managers::FileTaskWrapper& file) {
  try {
    if (auto path = file.file_path()) return *path;
  } catch (...) {
  }
  return file.uuid;
}

}  // namespace ai_service::tasks::document
