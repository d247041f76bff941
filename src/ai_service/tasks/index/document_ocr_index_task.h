// Indexes the merged OCR results of each document's images.
// An IndexTaskBase of kind DOCUMENT_IMAGE_OCR that reads the document's merged OCR results, never the images' own
// (DocumentOcrTask's result file of each file).
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/index/index_task_base.h"

#include <string_view>

namespace ai_service::tasks::index {

class DocumentOcrIndexTask : public IndexTaskBase {
 public:
  static constexpr std::string_view class_name = "DocumentOcrIndexTask";
  static const tasks::TaskClass& task_class();

  explicit DocumentOcrIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  models::FileTaskType file_task_type() const override;
};

}  // namespace ai_service::tasks::index
