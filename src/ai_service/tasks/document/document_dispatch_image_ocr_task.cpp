/*
 * Ties the OCR dispatcher to its task type and names the types its follow-up records carry, which
 * depend on the configured frontend.
 */
#include "ai_service/tasks/document/document_dispatch_image_ocr_task.h"

#include "ai_service_common/config/service_settings.h"

namespace ai_service::tasks::document {

const tasks::TaskClass& DocumentDispatchImageOcrTask::task_class() {
  // Built on the first call and shared by later ones; C++ makes that first construction safe when
  // several threads arrive together.
  static const tasks::TaskClassOf<DocumentDispatchImageOcrTask, DocumentDispatchTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK);
  return cls;
}

DocumentDispatchImageOcrTask::DocumentDispatchImageOcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentDispatchTask(task_info, cls) {}

std::set<models::TaskType> DocumentDispatchImageOcrTask::_get_dispatch_image_types() const {
  if (ai_service_common::config::get_service_settings().service_frontend ==
      ai_service_common::config::ServiceFrontend::QUORVA) {
    return {models::TaskType::IMAGE_CONVERT_TASK, models::TaskType::OCR_TASK};
  }
  return {models::TaskType::OCR_TASK};
}

}  // namespace ai_service::tasks::document
