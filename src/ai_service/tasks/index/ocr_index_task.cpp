/*
 * Ties image indexing to text recognition: IndexTaskBase receives OcrTask's descriptor as its one
 * listed task, and the file task type is IMAGE_OCR.
 */
#include "ai_service/tasks/index/ocr_index_task.h"

#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& OcrIndexTask::task_class() {
  // A function-local static is built once, on the first call, even with several threads calling.
  static const tasks::TaskClassOf<OcrIndexTask, tasks::TaskClass> cls(class_name, models::TaskType::OCR_INDEX_TASK);
  return cls;
}

OcrIndexTask::OcrIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&ocr::OcrTask::task_class()}) {}

models::FileTaskType OcrIndexTask::file_task_type() const { return models::FileTaskType::IMAGE_OCR; }

}  // namespace ai_service::tasks::index
