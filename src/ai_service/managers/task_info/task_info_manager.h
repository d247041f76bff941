// The scheduler's task records: every record of <task_dir>, one file each
// (<prefix><task id>.json), loaded when the store is built and kept in a map by id in the
// order of insertion.
//
// The scheduler creates a round's records, looks them up by stage, moves each through its
// statuses (PersistentTaskInfo::update_task_progress) and removes the finished ones; under
// the QUORVA frontend its start-up empties the folder.
//
// Thread safety: not thread-safe, and takes no lock: the store belongs to the scheduler
// thread (and to the main thread while the scheduler is built, before its thread starts).
// Ownership: records are shared; one handed out stays valid after the store drops it (its
// file is gone then).
#pragma once

#include "ai_service/managers/task_info/persistent_task_info.h"
#include "ai_service/models/task_info.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ai_service::managers::task_info {

class TaskInfoManager {
 public:
  using Now = PersistentTaskInfo::Now;

  // The store of <task_dir>, with record files named <task_file_prefix><id>.json; loads the
  // folder at once (reload_tasks) and raises what that raises.
  TaskInfoManager(std::filesystem::path task_dir, std::string task_file_prefix,
                  Now now = &ai_service_common::record::Timestamp::now);
  TaskInfoManager(const TaskInfoManager&) = delete;
  TaskInfoManager& operator=(const TaskInfoManager&) = delete;

  // Rebuilds the map from the folder (made with its parents when missing): each regular
  // file directly in it whose name is <prefix><id>.json becomes a record, its id taken from
  // the name, and is written again (keys the record does not declare disappear). Other
  // names, ".tmp" leftovers and subfolders are left alone. A file that does not load stops
  // the reload with ai_service_common::utils::StateFileLoadError naming it (its error
  // nested); the records loaded before it stay.
  void reload_tasks();

  // Every record, in map order, in a list of the caller's own (deleting records while
  // walking it is fine).
  std::vector<std::shared_ptr<PersistentTaskInfo>> get_task_infos() const;
  // The record `task_id`, or null.
  std::shared_ptr<PersistentTaskInfo> get_task_info(const models::TaskUuid& task_id) const;

  // Stores `task_info` (a default DUMMY_TASK record when none) under a new random id, which
  // becomes its task_id, writes its file and returns the id. A failed write raises and
  // enters nothing.
  models::TaskUuid create_task(std::optional<models::TaskInfo> task_info = std::nullopt);

  // Drops the record and deletes its file; an unknown id is no error.
  void delete_task_info(const models::TaskUuid& task_id);

  // Deletes every record whose status is in `status` (every record when absent; none for an
  // empty set) and returns how many.
  std::size_t clean_tasks(const std::optional<std::set<models::TaskProgressStatus>>& status = std::nullopt);
  // clean_tasks({COMPLETED, FAILED}).
  std::size_t clean_finished_tasks();

  // Deletes the whole folder (files of any name) through the guarded delete of FileUtils,
  // then reloads: the folder exists again, empty, and so does the map. A folder that is a
  // file, a link or outside the service's folders is refused with the guard's error and
  // nothing changes.
  void force_remove_all_info();

  const std::filesystem::path& task_dir() const noexcept { return task_dir_; }

 private:
  // The ids of the record files in the folder, in listing order.
  std::vector<models::TaskUuid> get_all_task_id() const;
  // A random (version 4) id that is not in the map.
  models::TaskUuid get_new_task_id() const;

  std::filesystem::path task_dir_;
  std::string task_file_prefix_;
  Now now_;
  ai_service_common::record::OrderedMap<std::shared_ptr<PersistentTaskInfo>> task_mapping_;
};

}  // namespace ai_service::managers::task_info
