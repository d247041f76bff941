// Takes a document parsed by the desktop client into the file cache: the client's output folder
// becomes <cache folder>/document, its "final_content.json" is read as typed blocks, the image
// paths are pointed at their new place, the largest images up to the image limit are kept, and
// the result is stored as the file's parsed document (DocumentBaseTask's result path), where
// the later document stages of the round read it.
//
// The image limit is the setting MAX_DOCUMENT_IMAGES, read once when the class's descriptor is
// made (start_server makes it before the scheduler, so a later change needs a restart). A
// negative limit keeps no image, with one warning then.
//
// The folder the client names is outside input: a symbolic link, the root, or a folder that
// overlaps a service folder is refused as a failure of the client (API_GET_DOCUMENT_PATH_FAILED,
// one warning) and left in place. A "document" folder left by an earlier conversion of the
// file is removed before the move, so the new content is the one read.
//
// Each file is guarded on its own: a FileIndexError (a refusal of the client's or of its
// folder) lists the file with its status and adds no log line; any other error lists it with
// UNKNOWN_ERROR after the warning "Failed to convert document <uuid>. <trace>". A listed file
// carries every kind the round runs for it (dispatch::shared_stage_failure): the conversion
// serves them all. The run itself always succeeds.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/index_content_info.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

// The image limit as the settings give it now: max_document_images of the service-own
// settings; a negative value is taken as 0 and logs one warning.
std::int64_t read_document_image_limit();

// The class kind of the conversion: it holds the image limit, fixed when it is made.
class DocumentConvertTaskClass : public tasks::TaskClass {
 public:
  // Reads the limit from the settings (read_document_image_limit).
  DocumentConvertTaskClass(std::string_view name, std::optional<models::TaskType> task_type);
  // With a given limit (a negative one is taken as 0).
  DocumentConvertTaskClass(std::string_view name, std::optional<models::TaskType> task_type,
                           std::int64_t image_limit);

  std::int64_t image_limit() const noexcept { return image_limit_; }

 private:
  std::int64_t image_limit_;
};

class DocumentConvertTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DocumentConvertTask";
  // The descriptor; the first call reads the image limit.
  static const tasks::TaskClass& task_class();

  // `cls` must be a DocumentConvertTaskClass (or derived from it).
  explicit DocumentConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;

  // "final_content.json" read and validated. The desktop client wrote it: a link at its name
  // is refused (NotRegularFileError), and its size is bounded. Throws the reader's or the
  // validation's error.
  static ai_service_common::models::IndexContentInfo _load_parsed_json_data(
      const std::filesystem::path& json_file_path);

  // Points the image blocks at `target_dir_path` where they lay below `source_dir_path`.
  static void _update_image_paths(ai_service_common::models::IndexContentInfo& document_info,
                                  const std::filesystem::path& source_dir_path,
                                  const std::filesystem::path& target_dir_path);

  // Keeps at most `n` image paths, the largest images (see select_images_by_area); `n`
  // absent: the class's image limit.
  void _sort_and_select_images_by_area(ai_service_common::models::IndexContentInfo& document_info,
                                       std::optional<std::int64_t> n = std::nullopt) const;

  // <cache folder of file>/document.
  static std::filesystem::path _get_file_temp_path(const managers::FileTaskWrapper& file);

  // The output folder into which the desktop client parsed the document, asked of a new
  // QuorvaFileManager (the client's fixed address). Throws FileIndexError for every refusal
  // of the client and every failed call.
  virtual std::string _get_document_path(const managers::FileTaskWrapper& file);

 private:
  void _convert(const managers::FileTaskWrapper& file);
  std::int64_t image_limit() const;
};

}  // namespace ai_service::tasks::document
