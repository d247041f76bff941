/*
 * Chooses the follow-up task types for captioning a document's images and ties the class to its
 * task type. The inherited run gathers the images first, then asks for these types once and
 * batches the whole image list under them.
 */
#include "ai_service/tasks/document/document_dispatch_image_caption_task.h"

#include "ai_service_common/config/service_settings.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentDispatchImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<DocumentDispatchImageCaptionTask, DocumentDispatchTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK);
  return cls;
}

DocumentDispatchImageCaptionTask::DocumentDispatchImageCaptionTask(models::TaskInfo& task_info,
                                                                   const tasks::TaskClass& cls)
    : DocumentDispatchTask(task_info, cls) {}

std::set<models::TaskType> DocumentDispatchImageCaptionTask::_get_dispatch_image_types() const {
  if (ai_service_common::config::get_service_settings().service_frontend ==
      ai_service_common::config::ServiceFrontend::QUORVA) {
    // The same image list is batched once per type: ten images give three caption records and
    // three convert records.
    return {models::TaskType::IMAGE_CONVERT_TASK, models::TaskType::IMAGE_CAPTION_TASK};
  }
  return {models::TaskType::IMAGE_CAPTION_TASK};
}

}  // namespace ai_service::tasks::document
