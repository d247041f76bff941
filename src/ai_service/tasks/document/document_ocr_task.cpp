#include "ai_service/tasks/document/document_ocr_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentOcrTask::task_class() {
  static const tasks::TaskClassOf<DocumentOcrTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_OCR_TASK);
  return cls;
}

DocumentOcrTask::DocumentOcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeImageBaseTask(task_info, cls) {}

models::TaskResult DocumentOcrTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentOcrTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
