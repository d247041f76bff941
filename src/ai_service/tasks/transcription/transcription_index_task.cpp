/*
 * Binds the shared index task to audio transcripts: TranscriptionTask's descriptor is the one
 * source of contents, TRANSCRIPTION is the kind of file task, and the rest is left to
 * IndexTaskBase.
 */
#include "ai_service/tasks/transcription/transcription_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/transcription/transcription_task.h"

namespace ai_service::tasks::transcription {

// Built on the first call and then shared.
const tasks::TaskClass& TranscriptionIndexTask::task_class() {
  static const tasks::TaskClassOf<TranscriptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::TRANSCRIPTION_INDEX_TASK);
  return cls;
}

TranscriptionIndexTask::TranscriptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : index::IndexTaskBase(task_info, cls, {&TranscriptionTask::task_class()}) {}

models::FileTaskType TranscriptionIndexTask::file_task_type() const { return models::FileTaskType::TRANSCRIPTION; }

}  // namespace ai_service::tasks::transcription
