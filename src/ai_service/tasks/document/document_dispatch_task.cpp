#include "ai_service/tasks/document/document_dispatch_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentDispatchTask::task_class() {
  static const DocumentDispatchTaskClass cls(class_name, models::TaskType::DOCUMENT_DISPATCH_TASK);
  return cls;
}

DocumentDispatchTask::DocumentDispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

}  // namespace ai_service::tasks::document
