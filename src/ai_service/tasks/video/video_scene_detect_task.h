// Detects the scenes of each video through the video server, stores each video's scene list
// (a VideoInfo) as its result file, and returns OCR_TASK and IMAGE_CAPTION_TASK records for
// the scene images, which later stages of the same round run. A scene image is a generated
// file made from its path alone, so the scene information stage finds its results again.
//
// A run sends every video with its cache folder (where the server writes the scene images) in
// one "/task" request. A failed request or a reply that does not validate is caught: every
// file of the record is reported with UNKNOWN_ERROR and the result is unsuccessful. A video
// the reply lists as failed is reported with UNKNOWN_ERROR, yet its scene list, if the reply
// holds one, is still stored and its images still get records. Other errors (a video without
// a path, a scene list naming a video the request did not hold, a failed write) end the task.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "ai_service_common/models/video_task.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::video {

class VideoSceneDetectTask : public tasks::ServerTaskABC {
 public:
  static constexpr std::string_view class_name = "VideoSceneDetectTask";
  static const tasks::TaskClass& task_class();

  explicit VideoSceneDetectTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  // The records made by the last successful run; empty before and after a failed one.
  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;

  // One entry per file: its path and its cache folder (absolute, links resolved). A file
  // without a path is refused (record::ValidationError), never sent as an empty path.
  ai_service_common::models::VideoTaskParams _prepare_task_params() const;
  void _save_ttr(const std::vector<ai_service_common::models::VideoInfo>& video_infos) const;
  std::vector<managers::FileTaskWrapper> _get_failed_files(
      const ai_service_common::models::VideoTaskResponse& task_response) const;
  static std::vector<models::TaskInfo> _generate_image_subtasks(
      const std::vector<ai_service_common::models::VideoInfo>& video_infos);
  ai_service_common::models::VideoTaskResponse _send_task_request(
      const ai_service_common::models::VideoTaskParams& task_params);
  void _prepare_task_output_dir() const;

 private:
  std::vector<models::TaskInfo> _subtasks;
};

}  // namespace ai_service::tasks::video
