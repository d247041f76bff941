// The base of the merges of a document's image results. Its own task type has no stage.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/document/document_merge_base_task.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

class DocumentMergeImageBaseTask : public DocumentMergeBaseTask {
 public:
  static constexpr std::string_view class_name = "DocumentMergeImageBaseTask";
  static const tasks::TaskClass& task_class();

 protected:
  // For derived classes, with their own descriptor.
  DocumentMergeImageBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);
};

}  // namespace ai_service::tasks::document
