#include "ai_service/tasks/document/document_convert_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentConvertTask::task_class() {
  static const tasks::TaskClassOf<DocumentConvertTask, tasks::TaskClass> cls(class_name,
                                                                             models::TaskType::DOCUMENT_CONVERT_TASK);
  return cls;
}

DocumentConvertTask::DocumentConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult DocumentConvertTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentConvertTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
