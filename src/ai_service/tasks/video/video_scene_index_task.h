// Indexes the scene information of each video.
// An IndexTaskBase of kind VIDEO_SCENE_CAPTION that reads the scene contents
// (VideoSceneInfoTask's result file of each file): every item is filed under that kind,
// whatever its generator type.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/index/index_task_base.h"

#include <string_view>

namespace ai_service::tasks::video {

class VideoSceneIndexTask : public index::IndexTaskBase {
 public:
  static constexpr std::string_view class_name = "VideoSceneIndexTask";
  static const tasks::TaskClass& task_class();

  explicit VideoSceneIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  models::FileTaskType file_task_type() const override;
};

}  // namespace ai_service::tasks::video
