/*
 * Connects face recognition results to the shared index run, which loads, embeds and posts them in
 * the same way as text results.
 */
#include "ai_service/tasks/index/face_recognition_index_task.h"

#include "ai_service/tasks/face/face_recognition_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& FaceRecognitionIndexTask::task_class() {
  static const tasks::TaskClassOf<FaceRecognitionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::FACE_RECOGNITION_INDEX_TASK);
  return cls;
}

// The base keeps the descriptor's address, not a copy, and calls get_index_contents through it.
FaceRecognitionIndexTask::FaceRecognitionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&face::FaceRecognitionTask::task_class()}) {}

models::FileTaskType FaceRecognitionIndexTask::file_task_type() const { return models::FileTaskType::FACE_RECOGNITION; }

}  // namespace ai_service::tasks::index
