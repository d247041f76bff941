#include "ai_service/tasks/document/document_merge_base_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentMergeBaseTask::task_class() {
  static const DocumentMergeTaskClass cls(class_name, models::TaskType::DOCUMENT_MERGE_TASK_BASE);
  return cls;
}

DocumentMergeBaseTask::DocumentMergeBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

}  // namespace ai_service::tasks::document
