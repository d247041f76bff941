// Dispatches each document's images to OCR: follow-up records of OCR_TASK, and under
// QUORVA also of IMAGE_CONVERT_TASK (the one frontend whose stage list converts images).
//
// Its work comes with the subsystem that owns it; until then a run fails with
// NotImplementedError naming the class, so its records fail instead of passing unprocessed.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/document/document_dispatch_task.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

class DocumentDispatchImageOcrTask : public DocumentDispatchTask {
 public:
  static constexpr std::string_view class_name = "DocumentDispatchImageOcrTask";
  static const tasks::TaskClass& task_class();

  explicit DocumentDispatchImageOcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;
};

}  // namespace ai_service::tasks::document
