#include "ai_service/tasks/index/plain_text_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& PlainTextIndexTask::task_class() {
  static const tasks::TaskClassOf<PlainTextIndexTask, tasks::TaskClass> cls(class_name,
                                                                            models::TaskType::PLAIN_TEXT_INDEX_TASK);
  return cls;
}

PlainTextIndexTask::PlainTextIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls) {}

models::TaskResult PlainTextIndexTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> PlainTextIndexTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::index
