/*
 * Lets the shared index run deliver image descriptions, which it obtains as contents from
 * ImageCaptionTask.
 */
#include "ai_service/tasks/index/image_caption_index_task.h"

#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& ImageCaptionIndexTask::task_class() {
  static const tasks::TaskClassOf<ImageCaptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::IMAGE_CAPTION_INDEX_TASK);
  return cls;
}

ImageCaptionIndexTask::ImageCaptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&image::ImageCaptionTask::task_class()}) {}

// A file that has descriptions but no progress entry under this kind is reported as failed by the
// base run.
models::FileTaskType ImageCaptionIndexTask::file_task_type() const { return models::FileTaskType::IMAGE_CAPTION; }

}  // namespace ai_service::tasks::index
