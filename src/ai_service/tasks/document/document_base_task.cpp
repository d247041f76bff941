/*
 * Makes the descriptor once, on the first call, as a function-local static, and passes a derived
 * task's arguments on to TaskABC.
 */
#include "ai_service/tasks/document/document_base_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentBaseTask::task_class() {
  static const tasks::TaskClass cls(class_name, models::TaskType::DOCUMENT_TASK_BASE);
  return cls;
}

DocumentBaseTask::DocumentBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

}  // namespace ai_service::tasks::document
