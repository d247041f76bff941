#include "ai_service/tasks/document/document_dispatch_image_ocr_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentDispatchImageOcrTask::task_class() {
  static const tasks::TaskClassOf<DocumentDispatchImageOcrTask, DocumentDispatchTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK);
  return cls;
}

DocumentDispatchImageOcrTask::DocumentDispatchImageOcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentDispatchTask(task_info, cls) {}

models::TaskResult DocumentDispatchImageOcrTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentDispatchImageOcrTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
