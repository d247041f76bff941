#include "ai_service/tasks/dispatch/dispatch_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::dispatch {

const tasks::TaskClass& DispatchTask::task_class() {
  static const tasks::TaskClassOf<DispatchTask, tasks::TaskClass> cls(class_name, models::TaskType::DISPATCH_TASK);
  return cls;
}

DispatchTask::DispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls) : tasks::TaskABC(task_info, cls) {}

models::TaskResult DispatchTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DispatchTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::dispatch
