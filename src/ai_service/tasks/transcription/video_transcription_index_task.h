// Indexes the transcript of each video.
//
// Its work comes with the subsystem that owns it; until then a run fails with
// NotImplementedError naming the class, so its records fail instead of passing unprocessed.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/index/index_task_base.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::transcription {

class VideoTranscriptionIndexTask : public index::IndexTaskBase {
 public:
  static constexpr std::string_view class_name = "VideoTranscriptionIndexTask";
  static const tasks::TaskClass& task_class();

  explicit VideoTranscriptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  models::FileTaskType file_task_type() const override;

 protected:
  models::TaskResult _run() override;
};

}  // namespace ai_service::tasks::transcription
