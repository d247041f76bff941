// Merges the captions, detected objects and regions (of ImageCaptionTask) of each document's
// images into the document's contents (their DOCUMENT_IMAGE_ kinds, at each image block's
// place).
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/tasks/document/document_merge_image_base_task.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

class DocumentImageCaptionTask : public DocumentMergeImageBaseTask {
 public:
  static constexpr std::string_view class_name = "DocumentImageCaptionTask";
  static const tasks::TaskClass& task_class();

  explicit DocumentImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

 protected:
  // ImageCaptionTask alone.
  std::vector<const tasks::TaskClass*> _get_supported_image_tasks() const override;
};

}  // namespace ai_service::tasks::document
