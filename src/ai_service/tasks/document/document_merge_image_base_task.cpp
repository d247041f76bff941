#include "ai_service/tasks/document/document_merge_image_base_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentMergeImageBaseTask::task_class() {
  static const DocumentMergeTaskClass cls(class_name, models::TaskType::DOCUMENT_MERGE_IMAGE_TASK_BASE);
  return cls;
}

DocumentMergeImageBaseTask::DocumentMergeImageBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeBaseTask(task_info, cls) {}

}  // namespace ai_service::tasks::document
