/*
 * Feeds the merged text of documents into the shared index run, with DocumentTextMergeTask as its
 * single source of contents.
 */
#include "ai_service/tasks/index/document_text_index_task.h"

#include "ai_service/tasks/document/document_text_merge_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& DocumentTextIndexTask::task_class() {
  static const tasks::TaskClassOf<DocumentTextIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::DOCUMENT_TEXT_INDEX_TASK);
  return cls;
}

DocumentTextIndexTask::DocumentTextIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&document::DocumentTextMergeTask::task_class()}) {}

// The base run uses this kind twice: to label the delivered data and to find the file's progress.
models::FileTaskType DocumentTextIndexTask::file_task_type() const { return models::FileTaskType::DOCUMENT_TEXT; }

}  // namespace ai_service::tasks::index
