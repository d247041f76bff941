// The base of the document merge tasks. Its own task type has no stage.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

// The class kind of the merge tasks: each stores a file's merged contents as an
// IndexContents record, which its class-level reader loads.
using DocumentMergeTaskClass = tasks::IndexContentsReader<tasks::TaskClass>;

class DocumentMergeBaseTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DocumentMergeBaseTask";
  static const tasks::TaskClass& task_class();

 protected:
  // For derived classes, with their own descriptor.
  DocumentMergeBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);
};

}  // namespace ai_service::tasks::document
