// The work of one scheduler round: the walk over the frontend's ordered stage list. At every
// stage the runner reads the task-record store afresh, takes the records of the stage's
// task type, reserves the stage's resource through the stage's task class, runs one task
// object per record, stores the follow-up records each task returns, marks each record
// completed or failed, frees the resource and records metrics in the profile "Scheduler".
//
// A restart in the middle of a round leaves that round's records stored, and the next round
// carries them on without multiplying the work: a record already completed or failed is not
// run again (its follow-ups are stored already), and a follow-up record leaves out the files
// that a stored record of its type already holds, so that a record run again after the
// restart does not plan its follow-ups a second time. A record that had not finished runs
// again: its own work may be done a second time, the work it planned is not planned again.
// So after a restart a file's kinds may be split between two passes, and while a record runs
// the runner tells the shared stages which kinds its own pass carries
// (tasks::dispatch::PassKindsScope): a record stored during the walk belongs to the pass of
// the record that began its line, one stored before the walk to the walk that the restart
// cut short.
//
// A failing record never stops its stage and a failing stage never stops the walk:
//   - a task whose run returns false, or any error while one record is handled, fails that
//     record: every file failed with TASK_LEVEL_FAILED (files already failed or cancelled
//     keep their status), then status FAILED, "<type>:failed_task_count" and
//     "<type>:failed_task_files_count" added. The files are marked first: a record is
//     stored FAILED only once its files carry their failure marks;
//   - a follow-up record for a stage already reached in this walk is refused with
//     BadSubTaskError, which fails the record that made it (follow-ups stored before it
//     stay);
//   - AcquireResourceFailedError fails every record of the stage; ReleaseResourceFailedError
//     after a stage body that returned is only logged; any other error leaving the stage
//     fails every record of the stage, completed ones included, whatever the class's release
//     hook answers (its answer is a success flag, never a licence to drop the error).
//
// Thread safety: not thread-safe; runs on the scheduler thread, which owns the task-record
// store. The progress store it writes through the file-data facade locks itself.
// Ownership: the runner keeps references to the store and the logger, which must outlive it.
#pragma once

#include "ai_service/managers/file_data_manager.h"
#include "ai_service/managers/task_info/task_info_manager.h"
#include "ai_service/tasks/task_registry/task_registry.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/utils/logger.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ai_service::scheduler {

using tasks::task_registry::StageList;
using tasks::task_registry::TaskRegistryInfo;
using TaskRecord = std::shared_ptr<managers::task_info::PersistentTaskInfo>;
// Makes a file-data facade, with the pipeline when the argument is true.
using FileDataManagerFactory = std::function<std::unique_ptr<managers::FileDataManager>(bool use_pipeline)>;

// The name of the profile that the scheduler and its runner write.
inline constexpr std::string_view SCHEDULER_PROFILE = "Scheduler";

// Reserves a stage's resource around the stage's task runs, through the task class's
// class-level acquire_resource and release_resource.
class ResourceManager {
 public:
  // `logger` (may be null: nothing logged) receives the one line of a release that fails
  // after a failed body; it must outlive the manager.
  explicit ResourceManager(const tasks::tasks::TaskClass& task, ai_service_common::utils::Logger* logger = nullptr)
      : task_(task), logger_(logger) {}

  // Acquires; when that returns, runs `body`; then releases, also when `body` threw. An
  // error of `body` is raised again whatever the release returns; when the release throws
  // too, its error is logged ("Task type: <type> release resource failed.", with its trace)
  // and the error of `body` is raised. After a `body` that returned, an error of the release
  // is raised. When the acquire throws, neither `body` nor the release runs.
  void run(const std::function<void()>& body) const;

 private:
  std::string task_type_text() const;

  const tasks::tasks::TaskClass& task_;
  ai_service_common::utils::Logger* logger_;
};

class StageRunner {
 public:
  // `make_file_data_manager` defaults to managers::get_file_data_manager.
  StageRunner(managers::task_info::TaskInfoManager& task_mgr, ai_service_common::utils::Logger& logger,
              FileDataManagerFactory make_file_data_manager = {});

  // Walks `stages` from first to last (see the top of this file). An error reading the store
  // is not caught and ends the walk.
  void run_task_stages(const StageList& stages);

  // Runs the records of one stage in order, inside the stage's reservation; `stage_started`
  // holds the task types reached so far, the current one included.
  void run_tasks(const std::vector<models::TaskType>& stage_started, const TaskRegistryInfo& current_stage,
                 const std::vector<TaskRecord>& task_list);

  // Stores a follow-up record without what stored records of its type (and parameters)
  // already hold, and not at all when they hold every file of it. Returns the stored
  // record's id, or nullopt when nothing was stored.
  std::optional<models::TaskUuid> store_follow_up(const models::TaskInfo& new_task);

  // Runs the task and adds the number of files left in its record to "file_count" of the
  // profile named by its class. Returns the run's result.
  bool run_task_instance(tasks::tasks::TaskABC& task);

  // Fails one record: its files failed with TASK_LEVEL_FAILED, then its status, then the
  // failure metrics. Never throws: an error is logged ("Handle task failure failed for task
  // <id>.") and the steps after it are skipped, so a record whose files could not be marked
  // is not saved FAILED and runs again after a restart.
  void handle_task_failure(const TaskRecord& task);

  // handle_task_failure for each record, whatever its status.
  void mark_all_tasks_failed(const std::vector<TaskRecord>& task_list);

 private:
  // The kinds that the pass of the record `running` carries for `file`: what the records
  // of that pass hold for it (tasks::dispatch::PassKindsScope, for the shared stages);
  // nullopt for a record that no walk of this runner knows.
  std::optional<models::FileTaskTypeSet> pass_kinds(const models::TaskUuid& running,
                                                    const models::FileTaskBase& file) const;

  managers::task_info::TaskInfoManager& task_mgr_;
  ai_service_common::utils::Logger& logger_;
  FileDataManagerFactory make_file_data_manager_;
  // Of the walk in progress: the ids of the records stored before it began, the record that
  // began the line of each record it stored (a record stored before the walk begins its
  // own line), and the type of its first stage.
  std::set<models::TaskUuid> earlier_records_;
  std::map<models::TaskUuid, models::TaskUuid> walk_roots_;
  std::optional<models::TaskType> first_stage_;
};

// How a task record is shown in log lines: "TaskInfo(<id>, <type>, <n> files, <status>)".
std::string task_record_text(const managers::task_info::PersistentTaskInfo& record);

}  // namespace ai_service::scheduler
