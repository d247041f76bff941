#include "ai_service/tasks/transcription/video_transcription_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::transcription {

const tasks::TaskClass& VideoTranscriptionIndexTask::task_class() {
  static const tasks::TaskClassOf<VideoTranscriptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK);
  return cls;
}

VideoTranscriptionIndexTask::VideoTranscriptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : index::IndexTaskBase(task_info, cls) {}

models::TaskResult VideoTranscriptionIndexTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> VideoTranscriptionIndexTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::transcription
