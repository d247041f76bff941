/*
 * Runs the thumbnail step over the files of one task, one after another. _run checks the frontend
 * and hands each file to _convert, which reports trouble only by throwing; a normal return covers
 * converted, reused and skipped files alike. Because the exception is caught per file, one failure
 * does not stop the files after it.
 */
#include "ai_service/tasks/image/image_convert_task.h"

#include "ai_service/config/settings.h"
#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/exception_trace.h"

#include <exception>
#include <utility>

namespace ai_service::tasks::image {

namespace fs = std::filesystem;

// The descriptor is built on the first call and the same object is returned from then on.
const tasks::TaskClass& ImageConvertTask::task_class() {
  static const tasks::TaskClassOf<ImageConvertTask, tasks::TaskClass> cls(class_name,
                                                                          models::TaskType::IMAGE_CONVERT_TASK);
  return cls;
}

ImageConvertTask::ImageConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

// weakly_canonical accepts a path whose last parts do not exist yet, as is the case before the
// first download.
fs::path ImageConvertTask::_get_file_temp_path(const managers::FileTaskWrapper& file) {
  return fs::weakly_canonical(fs::absolute(file.get_file_cache_path() / THUMBNAIL_FILE_NAME));
}

models::TaskResult ImageConvertTask::_run() {
  if (ai_service_common::config::get_service_settings().service_frontend !=
      ai_service_common::config::ServiceFrontend::QUORVA) {
    // Returns before the files are looked at, with an empty failure list.
    return models::TaskResult{{}, true};
  }
  auto& logger = ai_service::utils::logger::get_scheduler_logger();
  std::vector<models::FileFailureDetail> failed;
  for (const auto& entry : task_info_.files) {
    const managers::FileTaskWrapper file(entry);
    try {
      _convert(file);
    } catch (const std::exception&) {
      // Read now, not at start-up: the setting may change while the service runs.
      if (config::get_common_settings()->dry_run) {
        logger.info("Ignore error in dry run mode.");
        continue;
      }
      logger.warning("Failed to convert image file {}.\n{}", file.uuid,
                     ai_service_common::utils::current_exception_trace());
      failed.push_back(dispatch::shared_stage_failure(file, models::FileIndexStatus::API_GET_THUMBNAIL_FAILED));
    }
  }
  return models::TaskResult{std::move(failed), true};
}

void ImageConvertTask::_convert(const managers::FileTaskWrapper& file) const {
  auto& logger = ai_service::utils::logger::get_scheduler_logger();
  const fs::path thumbnail = _get_file_temp_path(file);
  // A file that needs no thumbnail leaves here even if one lies in its cache folder, and its path
  // stays as it was.
  if (!file.need_thumbnail()) return;
  // A thumbnail kept from an earlier conversion is reused before anything else is looked at.
  if (fs::exists(thumbnail)) {
    // Reuse stores the path as well, so the later stages read the thumbnail whether or not this
    // run fetched it.
    file.set_file_path(thumbnail.string());
    return;
  }
  if (file.uuid_type != models::UuidType::QUORVA_UUID) {
    logger.warning("File {} is not a quorva file, skip thumbnail conversion.", file.uuid);
    return;
  }
  if (!file.orla_id) {
    logger.warning("File {} has no orla_id, skip thumbnail conversion.", file.uuid);
    return;
  }
  // Taken before the download, so if this throws, no thumbnail has been requested.
  const std::string index_uuid = file.get_index_uuid();
  managers::DatabaseConnectionManager::download_thumbnail(file.uuid, *file.orla_id, thumbnail.string());
  // Done only once the download has returned, so a refused request leaves the queued path
  // unchanged.
  file.set_file_path(thumbnail.string());
  logger.debug("Converted image file {} to {}. index-uuid: {}", file.uuid, thumbnail.string(), index_uuid);
}

std::vector<models::TaskInfo> ImageConvertTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::image
