// One scheduler task record bound to its file <folder>/<prefix><task id>.json: every
// construction and every status change writes the file at once, so the records of an
// interrupted run are found again after a restart.
//
// The held record is open to the scheduler, which hands it to the task that runs it; changes
// made there reach the file at the record's next save.
//
// Thread safety: not thread-safe. Task records belong to the scheduler thread (and to the
// main thread while the scheduler is built); the holder's lock is never taken.
// Ownership: accessors return references into the held record, valid while the object lives.
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/record/timestamp.h"
#include "ai_service_common/utils/config_wrapper.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ai_service::managers::task_info {

class PersistentTaskInfo : public ai_service_common::utils::ConfigWrapper<models::TaskInfo> {
 public:
  using Now = std::function<ai_service_common::record::Timestamp()>;

  // Binds the record `task_uuid` to <folder>/<prefix><task_uuid>.json: loads the file when it
  // exists (a file that does not load raises StateFileLoadError naming it and nothing is
  // written), replaces the held record by `task_info` when one is given, sets the record's
  // task_id to `task_uuid` (the id in the file name wins over the one inside) and saves. `now` stamps status
  // changes.
  PersistentTaskInfo(std::filesystem::path folder, std::string_view task_file_prefix, models::TaskUuid task_uuid,
                     std::optional<models::TaskInfo> task_info = std::nullopt,
                     Now now = &ai_service_common::record::Timestamp::now);

  // <service_root>/tasks: the folder of the task records.
  static std::filesystem::path get_task_info_root(const std::filesystem::path& service_root);

  // The held record itself.
  models::TaskInfo& config() { return *mutable_config(); }
  const models::TaskInfo& config() const { return *ConfigWrapper::config(); }

  models::TaskProgressStatus status() const { return config().status; }
  const models::TaskUuid& task_id() const { return *config().task_id; }
  models::TaskType task_type() const { return config().task_type; }
  const ai_service_common::record::OrderedMap<ai_service_common::record::Json>& task_params() const {
    return config().task_params;
  }
  const models::FileTaskSet<>& files() const { return config().files; }

  // A deep copy of the held record.
  models::TaskInfo get_task_info_copy() const { return config(); }

  // Sets the status and stamps the record (last update always, start too for IN_PROGRESS,
  // one instant for both), then saves. Any status may follow any other. A failed save
  // raises with the record in memory as it was.
  void update_task_progress(models::TaskProgressStatus status);

 private:
  Now now_;
};

}  // namespace ai_service::managers::task_info
