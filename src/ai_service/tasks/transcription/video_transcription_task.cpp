#include "ai_service/tasks/transcription/video_transcription_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::transcription {

const tasks::TaskClass& VideoTranscriptionTask::task_class() {
  static const tasks::TaskClassOf<VideoTranscriptionTask, tasks::ServerTaskClass> cls(
      class_name, models::TaskType::VIDEO_TRANSCRIPTION_TASK,
      ai_service_common::server_registry::ServerType::TRANSCRIPTION_SERVER);
  return cls;
}

VideoTranscriptionTask::VideoTranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : TranscriptionTask(task_info, cls) {}

models::TaskResult VideoTranscriptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> VideoTranscriptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::transcription
