/*
 * Ties plain-text indexing to PlainTextTask, whose descriptor is the one entry in the list given
 * to IndexTaskBase, with PLAIN_TEXT as the file task type.
 */
#include "ai_service/tasks/index/plain_text_index_task.h"

#include "ai_service/tasks/plain_text/plain_text_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& PlainTextIndexTask::task_class() {
  static const tasks::TaskClassOf<PlainTextIndexTask, tasks::TaskClass> cls(class_name,
                                                                            models::TaskType::PLAIN_TEXT_INDEX_TASK);
  return cls;
}

// Taking the address is sound because task_class() returns a function-local static, which outlives
// the tasks that refer to it.
PlainTextIndexTask::PlainTextIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&plain_text::PlainTextTask::task_class()}) {}

models::FileTaskType PlainTextIndexTask::file_task_type() const { return models::FileTaskType::PLAIN_TEXT; }

}  // namespace ai_service::tasks::index
