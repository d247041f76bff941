/*
 * Ties the caption merge to its task type and tells the merge base which image task's results to
 * use.
 */
#include "ai_service/tasks/document/document_image_caption_task.h"

#include "ai_service/tasks/image/image_caption_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<DocumentImageCaptionTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_CAPTION_TASK);
  return cls;
}

DocumentImageCaptionTask::DocumentImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeImageBaseTask(task_info, cls) {}

std::vector<const tasks::TaskClass*> DocumentImageCaptionTask::_get_supported_image_tasks() const {
  // The list holds a plain pointer to the descriptor that ImageCaptionTask returns by reference;
  // it owns nothing, so callers must not delete it.
  return {&image::ImageCaptionTask::task_class()};
}

}  // namespace ai_service::tasks::document
