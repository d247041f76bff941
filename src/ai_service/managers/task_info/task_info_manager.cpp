/*
 * Keeps a map of task records in step with the record files of one folder. Reload and creation
 * both build a PersistentTaskInfo first and enter it in the map afterwards, so a constructor that
 * throws adds no entry. Removal runs the other way: the map entry goes first, then the file. Bulk
 * cleaning goes through the single-record delete, while the forced removal deletes the folder and
 * runs the same reload as the constructor.
 */
#include "ai_service/managers/task_info/task_info_manager.h"

#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/uuid_utils.h"

#include <utility>

namespace ai_service::managers::task_info {

using ai_service_common::utils::FileUtils;
using models::TaskProgressStatus;
using models::TaskUuid;

TaskInfoManager::TaskInfoManager(std::filesystem::path task_dir, std::string task_file_prefix, Now now)
    : task_dir_(std::move(task_dir)), task_file_prefix_(std::move(task_file_prefix)), now_(std::move(now)) {
  reload_tasks();
}

void TaskInfoManager::reload_tasks() {
  task_mapping_.clear();
  FileUtils::ensure_directory_exists(task_dir_);
  // The ids are collected in full before the first record is built, so files written while records
  // load cannot disturb the folder listing.
  for (auto& id : get_all_task_id()) {
    auto record = std::make_shared<PersistentTaskInfo>(task_dir_, task_file_prefix_, id, std::nullopt, now_);
    // The id is moved from only here, after the record above was built with it.
    task_mapping_.emplace(std::move(id), std::move(record));
  }
}

std::vector<TaskUuid> TaskInfoManager::get_all_task_id() const {
  std::vector<TaskUuid> ids;
  for (const auto& file : FileUtils::list_files_in_directory(task_dir_)) {
    if (auto id = models::task_id_from_file_name(task_file_prefix_, file.filename().string())) {
      ids.push_back(std::move(*id));
    }
  }
  return ids;
}

TaskUuid TaskInfoManager::get_new_task_id() const {
  while (true) {
    TaskUuid id = ai_service_common::utils::uuid4().str();
    if (task_mapping_.count(id) == 0) return id;
  }
}

std::vector<std::shared_ptr<PersistentTaskInfo>> TaskInfoManager::get_task_infos() const {
  std::vector<std::shared_ptr<PersistentTaskInfo>> out;
  out.reserve(task_mapping_.size());
  for (const auto& [id, record] : task_mapping_) out.push_back(record);
  return out;
}

std::shared_ptr<PersistentTaskInfo> TaskInfoManager::get_task_info(const TaskUuid& task_id) const {
  const auto it = task_mapping_.find(task_id);
  return it == task_mapping_.end() ? nullptr : it->second;
}

TaskUuid TaskInfoManager::create_task(std::optional<models::TaskInfo> task_info) {
  TaskUuid id = get_new_task_id();
  auto record = std::make_shared<PersistentTaskInfo>(task_dir_, task_file_prefix_, id, std::move(task_info), now_);
  task_mapping_.emplace(id, std::move(record));
  return id;
}

void TaskInfoManager::delete_task_info(const TaskUuid& task_id) {
  const auto it = task_mapping_.find(task_id);
  if (it == task_mapping_.end()) return;
  // This copy of the pointer keeps the record alive once the map has dropped its own, so
  // delete_file can still run on it.
  const auto record = it->second;
  task_mapping_.erase(it);
  record->delete_file();
}

std::size_t TaskInfoManager::clean_tasks(const std::optional<std::set<TaskProgressStatus>>& status) {
  std::size_t count = 0;
  for (const auto& record : get_task_infos()) {
    if (status && !status->contains(record->status())) continue;
    ++count;
    delete_task_info(record->task_id());
  }
  return count;
}

std::size_t TaskInfoManager::clean_finished_tasks() {
  return clean_tasks(std::set{TaskProgressStatus::COMPLETED, TaskProgressStatus::FAILED});
}

void TaskInfoManager::force_remove_all_info() {
  // The delete comes first: when it throws, reload_tasks is not reached and the map keeps its
  // entries.
  FileUtils::delete_directory(task_dir_);
  reload_tasks();
}

}  // namespace ai_service::managers::task_info
