// Joins, per video, the scene list that the scene detection stored with the caption and OCR
// results of each scene's image into the video's scene contents: scene by scene, the
// caption items and then the OCR items, each located by its scene's time span (copied
// unchanged) and carrying the video form of its generator type. They are stored as the
// video's IndexContents result file, which the scene index stage reads.
//
// Scene lists are read only through VideoSceneDetectTask's result path, image results only
// through the caption and OCR classes' readers, each scene image addressed as the generated
// file of its path. A video whose contents cannot be built or stored (a scene image without
// a caption or OCR result) is reported with UNKNOWN_ERROR and gets no file; a file of the
// record without a scene list, or a scene list naming a video the record does not hold,
// ends the task.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/video_task.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::video {

class VideoSceneInfoTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "VideoSceneInfoTask";
  static const tasks::TaskClass& task_class();

  explicit VideoSceneInfoTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

  // The video form of an image generator type; any other value unchanged.
  static models::GeneratorType _convert_generator_type(models::GeneratorType generator_type);

 protected:
  models::TaskResult _run() override;

  static models::IndexContents _collect_index_contents(const ai_service_common::models::VideoInfo& video_info);
  // The scene lists of the record's files, one per file, in record order. Throws the
  // reader's errors (a missing list: "File <path> does not exist.").
  std::vector<ai_service_common::models::VideoInfo> _load_parent_ttr() const;
  static models::IndexContents _concatenate_index_contents_list(const std::vector<models::IndexContents>& list);
};

}  // namespace ai_service::tasks::video
