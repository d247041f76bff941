#include "ai_service/tasks/transcription/transcription_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::transcription {

const tasks::TaskClass& TranscriptionTask::task_class() {
  static const tasks::TaskClassOf<TranscriptionTask, tasks::ServerTaskClass> cls(
      class_name, models::TaskType::TRANSCRIPTION_TASK,
      ai_service_common::server_registry::ServerType::TRANSCRIPTION_SERVER);
  return cls;
}

TranscriptionTask::TranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult TranscriptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> TranscriptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::transcription
