/*
 * Keeps one task record and its file in step: construction loads or replaces the record and saves
 * it, and later status changes go through autosave.
 */
#include "ai_service/managers/task_info/persistent_task_info.h"

#include "ai_service_common/utils/folders.h"

#include <utility>

namespace ai_service::managers::task_info {

PersistentTaskInfo::PersistentTaskInfo(std::filesystem::path folder, std::string_view task_file_prefix,
                                       models::TaskUuid task_uuid, std::optional<models::TaskInfo> task_info, Now now)
    : ConfigWrapper(std::move(folder), models::task_file_name(task_file_prefix, task_uuid)), now_(std::move(now)) {
  if (task_info) overwrite(std::move(task_info));
  // Moved from only now, because the base class needed the id for the file name. Setting it after
  // overwrite makes it win over the id inside a given record.
  mutable_config()->task_id = std::move(task_uuid);
  save();
}

std::filesystem::path PersistentTaskInfo::get_task_info_root(const std::filesystem::path& service_root) {
  return ai_service_common::utils::concat_paths({service_root, "tasks"});
}

void PersistentTaskInfo::update_task_progress(models::TaskProgressStatus status) {
  autosave([&] {
    auto& record = config();
    const auto now = now_();
    record.status = status;
    // A later status keeps the start time: started at 10 and finished at 25, the record holds 10
    // and 25.
    if (status == models::TaskProgressStatus::IN_PROGRESS) record.start_timestamp = now;
    record.last_update_timestamp = now;
  });
}

}  // namespace ai_service::managers::task_info
