/*
 * Turns the folder a desktop client names for a document into that document's stored record. _run
 * takes the files one by one and hands each to _convert, whose steps build on each other: get the
 * folder, check it, clear the target, move, read, rebase the image paths, cut the images, save.
 * The image limit takes another way: it is fixed in the class descriptor, and the task reads it
 * there. Saving comes last, so a file that fails on the way writes no record.
 */
#include "ai_service/tasks/document/document_convert_task.h"

#include "ai_service/config/settings.h"
#include "ai_service/exceptions/exceptions.h"
#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/document/document_images.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service/utils/client_folder_check/client_folder_check.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/quorva_file_manager/quorva_file_manager.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <algorithm>
#include <stdexcept>

namespace ai_service::tasks::document {

namespace fs = std::filesystem;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::utils::FileUtils;
using ai_service::utils::logger::get_scheduler_logger;

namespace {

// Refuses, as the client's failure for the file, a folder whose move would take it from a
// place the service must not empty (client_folder_refusal): FileIndexError
// API_GET_DOCUMENT_PATH_FAILED after one warning.
void check_document_folder(const fs::path& folder) {
  const auto reason = ai_service::utils::client_folder_check::client_folder_refusal(folder);
  // An empty optional lets the folder through.
  if (!reason) return;
  const std::string message = "Refused folder " + folder.string() + " named by the desktop client: " + *reason;
  // Logged here because _run adds no line for a FileIndexError; without this the reason would not
  // reach the log.
  get_scheduler_logger().warning("{}", message);
  throw exceptions::FileIndexError(models::FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, message);
}

}  // namespace


// A setting of 3 gives 3 and 0 gives 0, both silently; -2 gives 0 with the warning.
std::int64_t read_document_image_limit() {
  const std::int64_t limit = config::get_common_settings()->max_document_images;
  if (limit < 0) {
    get_scheduler_logger().warning("MAX_DOCUMENT_IMAGES is {}; a negative image limit keeps no image of a document.",
                                   limit);
    return 0;
  }
  return limit;
}

DocumentConvertTaskClass::DocumentConvertTaskClass(std::string_view name, std::optional<models::TaskType> task_type)
    : TaskClass(name, task_type), image_limit_(read_document_image_limit()) {}

// Clamps without a warning: -2 becomes 0 silently, unlike in the constructor that reads the
// settings.
DocumentConvertTaskClass::DocumentConvertTaskClass(std::string_view name, std::optional<models::TaskType> task_type,
                                                   std::int64_t image_limit)
    : TaskClass(name, task_type), image_limit_(std::max<std::int64_t>(image_limit, 0)) {}

const tasks::TaskClass& DocumentConvertTask::task_class() {
  static const tasks::TaskClassOf<DocumentConvertTask, DocumentConvertTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_CONVERT_TASK);
  return cls;
}

DocumentConvertTask::DocumentConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {
  // image_limit() later uses a static_cast, which checks nothing, so a descriptor of another kind
  // has to be stopped here.
  if (dynamic_cast<const DocumentConvertTaskClass*>(&cls) == nullptr) {
    throw std::invalid_argument("DocumentConvertTask needs a DocumentConvertTaskClass descriptor");
  }
}

std::int64_t DocumentConvertTask::image_limit() const {
  // The qualified call gets the descriptor this object was made with. A plain task_class() would
  // find the static one of this class and lose a limit given by the caller.
  return static_cast<const DocumentConvertTaskClass&>(tasks::TaskABC::task_class()).image_limit();
}

models::TaskResult DocumentConvertTask::_run() {
  models::TaskResult result;
  result.success = true;
  for (const models::FileTaskBase& task_file : task_info_.files) {
    const managers::FileTaskWrapper file(task_file);
    try {
      _convert(file);
    } catch (const exceptions::FileIndexError& error) {
      // The error's own code becomes the file's status, so a refusal such as an encrypted file
      // reaches the result unchanged.
      result.failed_file_list.push_back(dispatch::shared_stage_failure(file, error.error_code()));
    } catch (...) {
      // The trace follows on the line of the message, after ". ".
      get_scheduler_logger().warning("Failed to convert document {}. {}", file.uuid,
                                     ai_service_common::utils::current_exception_trace());
      result.failed_file_list.push_back(dispatch::shared_stage_failure(file, models::FileIndexStatus::UNKNOWN_ERROR));
    }
  }
  return result;
}

// Throws what the failing step throws and rolls nothing back: once the move is done, a failure
// leaves the folder in the cache.
void DocumentConvertTask::_convert(const managers::FileTaskWrapper& file) {
  const std::string file_uuid = file.get_index_uuid();
  const fs::path source_dir_path = _get_document_path(file);
  // Must come before the delete below, so that a refused folder does not cost the file its earlier
  // "document" folder.
  check_document_folder(source_dir_path);
  const fs::path target_dir_path = _get_file_temp_path(file);
  // A folder left by an earlier conversion of the file would take the new one inside it, and
  // its old parsed document would be read instead of the new one.
  FileUtils::delete_directory(target_dir_path);
  FileUtils::move(source_dir_path, target_dir_path, true);
  IndexContentInfo document_info = _load_parsed_json_data(target_dir_path / "final_content.json");
  // The source folder is gone by now; its path serves as the prefix to replace, so
  // <source>/img0.png becomes <target>/img0.png.
  _update_image_paths(document_info, source_dir_path, target_dir_path);
  // Follows the rebasing because the image files now lie under the new paths.
  _sort_and_select_images_by_area(document_info);
  // Uses the base task's descriptor, not this class's own, because the later stages look under
  // that path.
  FileUtils::save_record_object(DocumentBaseTask::task_class().get_result_path(file), document_info);
  get_scheduler_logger().debug("Converted document {} to {}. index-uuid: {}", file.uuid,
                               ai_service::tasks::utils::file_path_for_log(file), file_uuid);
}

IndexContentInfo DocumentConvertTask::_load_parsed_json_data(const fs::path& json_file_path) {
  return ai_service_common::record::from_json<IndexContentInfo>(FileUtils::load_provided_json_file(json_file_path));
}

void DocumentConvertTask::_update_image_paths(IndexContentInfo& document_info, const fs::path& source_dir_path,
                                              const fs::path& target_dir_path) {
  rebase_image_paths(document_info, source_dir_path, target_dir_path);
}

void DocumentConvertTask::_sort_and_select_images_by_area(IndexContentInfo& document_info,
                                                          std::optional<std::int64_t> n) const {
  // An explicit 0 counts as a limit of 0, not as absent.
  select_images_by_area(document_info, n.value_or(image_limit()), get_scheduler_logger());
}

// Despite its name the folder has to outlast the conversion: the image paths in the stored record
// point into it.
fs::path DocumentConvertTask::_get_file_temp_path(const managers::FileTaskWrapper& file) {
  return FileUtils::concat_paths(file.get_file_cache_path(), "document");
}

// Virtual, so a derived class can supply the folder without a running client.
std::string DocumentConvertTask::_get_document_path(const managers::FileTaskWrapper& file) {
  return ai_service::utils::quorva_file_manager::QuorvaFileManager().get_document_path(models::FileTask(file));
}

std::vector<models::TaskInfo> DocumentConvertTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::document
