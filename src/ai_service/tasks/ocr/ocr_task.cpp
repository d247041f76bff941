#include "ai_service/tasks/ocr/ocr_task.h"

#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::ocr {

const tasks::TaskClass& OcrTask::task_class() {
  static const tasks::TaskClassOf<OcrTask, tasks::IndexContentsReader<tasks::ServerTaskClass>> cls(
      class_name, models::TaskType::OCR_TASK, ai_service_common::server_registry::ServerType::OCR_SERVER);
  return cls;
}

OcrTask::OcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls) : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult OcrTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> OcrTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::ocr
