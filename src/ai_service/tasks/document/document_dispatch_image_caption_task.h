// Dispatches each document's images to captioning: follow-up records of IMAGE_CAPTION_TASK, and under
// QUORVA also of IMAGE_CONVERT_TASK (the one frontend whose stage list converts images), in the
// same batches.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/tasks/document/document_dispatch_task.h"

#include <set>
#include <string_view>

namespace ai_service::tasks::document {

class DocumentDispatchImageCaptionTask : public DocumentDispatchTask {
 public:
  static constexpr std::string_view class_name = "DocumentDispatchImageCaptionTask";
  static const tasks::TaskClass& task_class();

  explicit DocumentDispatchImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

 protected:
  // IMAGE_CAPTION_TASK, with IMAGE_CONVERT_TASK under QUORVA; the frontend is read at each call.
  std::set<models::TaskType> _get_dispatch_image_types() const override;
};

}  // namespace ai_service::tasks::document
