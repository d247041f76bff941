// Indexes the faces found in each image.
// An IndexTaskBase of kind FACE_RECOGNITION that reads the face recognition results
// (FaceRecognitionTask's result file of each file).
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/index/index_task_base.h"

#include <string_view>

namespace ai_service::tasks::index {

class FaceRecognitionIndexTask : public IndexTaskBase {
 public:
  static constexpr std::string_view class_name = "FaceRecognitionIndexTask";
  static const tasks::TaskClass& task_class();

  explicit FaceRecognitionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  models::FileTaskType file_task_type() const override;
};

}  // namespace ai_service::tasks::index
