#include "ai_service/tasks/document/document_dispatch_image_caption_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentDispatchImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<DocumentDispatchImageCaptionTask, DocumentDispatchTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK);
  return cls;
}

DocumentDispatchImageCaptionTask::DocumentDispatchImageCaptionTask(models::TaskInfo& task_info,
                                                                   const tasks::TaskClass& cls)
    : DocumentDispatchTask(task_info, cls) {}

models::TaskResult DocumentDispatchImageCaptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentDispatchImageCaptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
