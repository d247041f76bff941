/*
 * Ties the shared index run to the captions of images inside documents: it names the task class
 * whose results are read and the kind the entries are filed under, and leaves the rest to
 * IndexTaskBase.
 */
#include "ai_service/tasks/index/document_image_caption_index_task.h"

#include "ai_service/tasks/document/document_image_caption_task.h"
#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

// Created once, on first use, and shared by the tasks of this class.
const tasks::TaskClass& DocumentImageCaptionIndexTask::task_class() {
  static const tasks::TaskClassOf<DocumentImageCaptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK);
  return cls;
}

DocumentImageCaptionIndexTask::DocumentImageCaptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls, {&document::DocumentImageCaptionTask::task_class()}) {}

models::FileTaskType DocumentImageCaptionIndexTask::file_task_type() const {
  return models::FileTaskType::DOCUMENT_IMAGE_CAPTION;
}

}  // namespace ai_service::tasks::index
