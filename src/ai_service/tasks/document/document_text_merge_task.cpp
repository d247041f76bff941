#include "ai_service/tasks/document/document_text_merge_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentTextMergeTask::task_class() {
  static const tasks::TaskClassOf<DocumentTextMergeTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_TEXT_MERGE_TASK);
  return cls;
}

DocumentTextMergeTask::DocumentTextMergeTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeBaseTask(task_info, cls) {}

models::TaskResult DocumentTextMergeTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> DocumentTextMergeTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
