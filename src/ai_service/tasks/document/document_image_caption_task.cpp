#include "ai_service/tasks/document/document_image_caption_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<DocumentImageCaptionTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_CAPTION_TASK);
  return cls;
}

DocumentImageCaptionTask::DocumentImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeImageBaseTask(task_info, cls) {}

models::TaskResult DocumentImageCaptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentImageCaptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
