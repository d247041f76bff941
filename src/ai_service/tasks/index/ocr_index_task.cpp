#include "ai_service/tasks/index/ocr_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& OcrIndexTask::task_class() {
  static const tasks::TaskClassOf<OcrIndexTask, tasks::TaskClass> cls(class_name, models::TaskType::OCR_INDEX_TASK);
  return cls;
}

OcrIndexTask::OcrIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls) : IndexTaskBase(task_info, cls) {}

models::TaskResult OcrIndexTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> OcrIndexTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::index
