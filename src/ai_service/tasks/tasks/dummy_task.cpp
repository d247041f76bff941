/*
 * Implements a task that does no work: one shared descriptor is built on first use, a run reports
 * success with an empty first member, and no subtasks follow.
 */
#include "ai_service/tasks/tasks/dummy_task.h"

#include <iostream>

namespace ai_service::tasks::tasks {

const TaskClass& DummyTask::task_class() {
  static const TaskClassOf<DummyTask> cls(class_name, models::TaskType::DUMMY_TASK);
  return cls;
}

DummyTask::DummyTask(models::TaskInfo& task_info, const TaskClass& cls) : TaskABC(task_info, cls) {}

models::TaskResult DummyTask::_run() {
  std::cout << "Running Task" << std::endl;
  return models::TaskResult{{}, true};
}

std::vector<models::TaskInfo> DummyTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::tasks
