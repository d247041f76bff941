/*
 * Sets up the shared index run for text recognised in document images; only the descriptor, the
 * result source and the kind are given here.
 */
#include "ai_service/tasks/index/document_ocr_index_task.h"

#include "ai_service/tasks/document/document_ocr_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& DocumentOcrIndexTask::task_class() {
  static const tasks::TaskClassOf<DocumentOcrIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK);
  return cls;
}

// The braces make a list with one source, so a file's entries come from DocumentOcrTask alone.
DocumentOcrIndexTask::DocumentOcrIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&document::DocumentOcrTask::task_class()}) {}

models::FileTaskType DocumentOcrIndexTask::file_task_type() const { return models::FileTaskType::DOCUMENT_IMAGE_OCR; }

}  // namespace ai_service::tasks::index
