/*
 * Binds the shared index task to video transcripts: contents come from the results of
 * VideoTranscriptionTask, not of the audio form, under the file task kind VIDEO_TRANSCRIPTION, and
 * IndexTaskBase does the rest.
 */
#include "ai_service/tasks/transcription/video_transcription_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/transcription/video_transcription_task.h"

namespace ai_service::tasks::transcription {

// One descriptor for the whole process, built on the first call.
const tasks::TaskClass& VideoTranscriptionIndexTask::task_class() {
  static const tasks::TaskClassOf<VideoTranscriptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK);
  return cls;
}

VideoTranscriptionIndexTask::VideoTranscriptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : index::IndexTaskBase(task_info, cls, {&VideoTranscriptionTask::task_class()}) {}

models::FileTaskType VideoTranscriptionIndexTask::file_task_type() const {
  return models::FileTaskType::VIDEO_TRANSCRIPTION;
}

}  // namespace ai_service::tasks::transcription
