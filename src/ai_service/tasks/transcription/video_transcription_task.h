// Transcribes the sound of each video through the transcription server: TranscriptionTask's
// code under its own descriptor, so its result file is "video_transcription_task.ttr" and
// its items carry the generator type VIDEO_TRANSCRIPTION.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/tasks/transcription/transcription_task.h"

#include <string_view>

namespace ai_service::tasks::transcription {

class VideoTranscriptionTask : public TranscriptionTask {
 public:
  static constexpr std::string_view class_name = "VideoTranscriptionTask";
  static const tasks::TaskClass& task_class();

  explicit VideoTranscriptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());
};

}  // namespace ai_service::tasks::transcription
