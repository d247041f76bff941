// The class kind of a task class whose per-file result file is an IndexContents record: its
// class-level reader loads that record instead of reading the file as one text.
//
// A mixin over a descriptor kind, so that it combines with the server tasks' kind:
//   static const TaskClassOf<OcrTask, IndexContentsReader<ServerTaskClass>> cls(...);
//   static const TaskClassOf<PlainTextTask, IndexContentsReader<TaskClass>> cls(...);
//
// Thread safety: as the kind it extends (immutable; the reader shares nothing between calls).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/index_content.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <concepts>
#include <filesystem>

namespace ai_service::tasks::tasks {

// The IndexContents record in the file at `path`. Throws FileNotFoundError "File <path> does
// not exist." when it is missing; a file that is not a valid record is logged and its error
// raised (FileUtils::load_record_object).
models::IndexContents load_index_contents(const std::filesystem::path& path);

template <std::derived_from<TaskClass> Kind>
class IndexContentsReader : public Kind {
 public:
  using Kind::Kind;

  // The record at get_result_path(file); throws as load_index_contents.
  models::IndexContents get_index_contents(const managers::FileTaskWrapper& file) const override {
    return load_index_contents(this->get_result_path(file));
  }
};

}  // namespace ai_service::tasks::tasks
