/*
 * Gives the transcription code a second identity for video: the descriptor changes the task type
 * and the generator type but keeps the same server, and running is inherited unchanged.
 */
#include "ai_service/tasks/transcription/video_transcription_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::transcription {

const tasks::TaskClass& VideoTranscriptionTask::task_class() {
  static const tasks::TaskClassOf<VideoTranscriptionTask, TranscriptionTaskClass> cls(
      class_name, models::TaskType::VIDEO_TRANSCRIPTION_TASK,
      ai_service_common::server_registry::ServerType::TRANSCRIPTION_SERVER, models::GeneratorType::VIDEO_TRANSCRIPTION);
  return cls;
}

// The base constructor checks the kind of `cls` and throws on a mismatch.
VideoTranscriptionTask::VideoTranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : TranscriptionTask(task_info, cls) {}

}  // namespace ai_service::tasks::transcription
