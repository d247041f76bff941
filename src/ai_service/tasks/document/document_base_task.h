// The base document task. Its own task type has no stage; only its class-level result path
// is used: <cache folder>/document_task_base.ttr holds a document file's parsed document (one
// IndexContentInfo), written by the document conversion and by the Ondrel content extraction
// and read by the document image dispatch and the document merges.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

class DocumentBaseTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DocumentBaseTask";
  static const tasks::TaskClass& task_class();

 protected:
  // For derived classes, with their own descriptor.
  DocumentBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);
};

}  // namespace ai_service::tasks::document
