// The smallest complete task: it has a task type of its own (DUMMY_TASK) but stands in no
// stage list, so the scheduler never runs it. Its run prints "Running Task" and succeeds.
//
// Thread safety: as TaskABC.
#pragma once

#include "ai_service/tasks/tasks/task_abc.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::tasks {

class DummyTask : public TaskABC {
 public:
  static constexpr std::string_view class_name = "DummyTask";
  static const TaskClass& task_class();

  explicit DummyTask(models::TaskInfo& task_info, const TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;
};

}  // namespace ai_service::tasks::tasks
