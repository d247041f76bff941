// Captions each image through the image-caption server: one "/task" request for every path
// of a task record, and per answered image its captions, objects and regions stored as
// validated (BaseImageInfos). A file without a path, or a reply naming a path that was not
// requested, fails the whole task; files the server failed, and files whose result cannot be
// saved, are reported failed with UNKNOWN_ERROR while the others go on.
// Its class-level reader turns a stored result into index contents.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/server_task_abc.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::image {

// The class kind of ImageCaptionTask: a server task class whose reader converts the stored
// descriptions into contents: the captions, then the detected objects, then the regions, one
// content per description with text (generator types IMAGE_CAPTION, IMAGE_OBJECT_DETECTION,
// IMAGE_REGION_INFO), located by the description's ratio boxes or, without any, unknown.
class ImageCaptionTaskClass : public tasks::ServerTaskClass {
 public:
  using tasks::ServerTaskClass::ServerTaskClass;

  // Always reads ImageCaptionTask's own result file for `file`. Throws FileNotFoundError
  // "File <path> does not exist." when it is missing and the loader's error when it is not a
  // valid description record.
  models::IndexContents get_index_contents(const managers::FileTaskWrapper& file) const override;
};

class ImageCaptionTask : public tasks::ServerTaskABC {
 public:
  static constexpr std::string_view class_name = "ImageCaptionTask";
  static const tasks::TaskClass& task_class();

  explicit ImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;
};

}  // namespace ai_service::tasks::image
