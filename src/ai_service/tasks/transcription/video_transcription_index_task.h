// Indexes the transcript of each video.
// An IndexTaskBase of kind VIDEO_TRANSCRIPTION that reads the video transcription results
// (VideoTranscriptionTask's result file of each file).
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/index/index_task_base.h"

#include <string_view>

namespace ai_service::tasks::transcription {

class VideoTranscriptionIndexTask : public index::IndexTaskBase {
 public:
  static constexpr std::string_view class_name = "VideoTranscriptionIndexTask";
  static const tasks::TaskClass& task_class();

  explicit VideoTranscriptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  models::FileTaskType file_task_type() const override;
};

}  // namespace ai_service::tasks::transcription
