// Under the QUORVA frontend, fetches an extra-large thumbnail of each image from the desktop
// client into the file's cache folder ("thumbnail.jpg") and points the file's path at it
// (stored in the file queue), so that the OCR, caption and face stages read the thumbnail.
// Under any other frontend a run does nothing.
//
// Per file, in this order: a thumbnail already in the cache folder is reused without a
// request; a file that is not a desktop-client file (uuid type other than QUORVA_UUID), or
// one without an orla_id (null; an empty one is still asked for), is skipped with a warning,
// neither failed nor changed. A failure of any step (the request, storing the path, which a
// generated file refuses) is ignored in a dry run (the dry_run setting read at that moment)
// and otherwise reports the file with API_GET_THUMBNAIL_FAILED under every kind the round
// runs for it (dispatch::shared_stage_failure), since they all read the thumbnail; the run
// always succeeds.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace ai_service::tasks::image {

// The name of the thumbnail in a file's cache folder.
inline constexpr std::string_view THUMBNAIL_FILE_NAME = "thumbnail.jpg";

class ImageConvertTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "ImageConvertTask";
  static const tasks::TaskClass& task_class();

  explicit ImageConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

  // <cache folder of file>/thumbnail.jpg, absolute with links resolved; creates nothing.
  static std::filesystem::path _get_file_temp_path(const managers::FileTaskWrapper& file);

 protected:
  models::TaskResult _run() override;

 private:
  // Converts one file; returns without error when it is done or skipped.
  void _convert(const managers::FileTaskWrapper& file) const;
};

}  // namespace ai_service::tasks::image
