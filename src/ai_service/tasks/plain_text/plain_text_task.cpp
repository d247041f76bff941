#include "ai_service/tasks/plain_text/plain_text_task.h"

#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::plain_text {

const tasks::TaskClass& PlainTextTask::task_class() {
  static const tasks::TaskClassOf<PlainTextTask, tasks::IndexContentsReader<tasks::TaskClass>> cls(
      class_name, models::TaskType::PLAIN_TEXT_TASK);
  return cls;
}

PlainTextTask::PlainTextTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult PlainTextTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> PlainTextTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::plain_text
