/*
 * Binds the document image merge to the results of the OCR task; loading, relabelling and saving
 * are inherited.
 */
#include "ai_service/tasks/document/document_ocr_task.h"

#include "ai_service/tasks/ocr/ocr_task.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentOcrTask::task_class() {
  static const tasks::TaskClassOf<DocumentOcrTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_IMAGE_OCR_TASK);
  return cls;
}

DocumentOcrTask::DocumentOcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeImageBaseTask(task_info, cls) {}

// The descriptor is a static object, so the returned pointer stays valid after the call.
std::vector<const tasks::TaskClass*> DocumentOcrTask::_get_supported_image_tasks() const {
  return {&ocr::OcrTask::task_class()};
}

}  // namespace ai_service::tasks::document
