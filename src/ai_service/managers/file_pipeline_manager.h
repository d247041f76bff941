// The pipeline store: scheduled indexing work of the Ondrel frontend as one row per (file,
// task kind) of the SQLite table `file_pipeline` (database_schema.h), each with a status
// ("not_started", "completed", "failed") and the priority of its task kind.
//
//   auto& pipeline = get_file_pipeline_manager();
//   pipeline.add_file_task("content-1", FileTaskType::DOCUMENT_TEXT, "pdf", std::nullopt);
//   for (auto& row : pipeline.get_not_started_tasks_by_priority(16)) ...
//   pipeline.update_task_status("content-1", FileTaskType::DOCUMENT_TEXT, PipelineStatus::COMPLETED);
//
// Every connection gets "PRAGMA journal_mode=WAL;", "PRAGMA busy_timeout=30000;",
// "PRAGMA synchronous=NORMAL;" and "PRAGMA wal_autocheckpoint=1000;" before its first use;
// writes run in immediate transactions with the retry of database_connection.h; every
// timestamp is the database's. No operation raises: a failure is logged on the store's log
// with its trace and answered with false or an empty list. Rows are never deleted.
//
// A row stays not_started while a round works on it (the table has no in-progress status),
// so a row scheduled again during that round looks unchanged in the table. The store keeps
// in memory which rows the running round took (take_not_started_tasks_by_priority) and
// which of them were added again since; settle_task_status leaves those not_started for the
// next round instead of settling them with the outcome of the older content. The round's end
// settles or releases each row of its files, so none stays taken past the round that took it.
//
// Thread safety: thread-safe; every operation takes a connection of its own. One lock
// guards the taken rows and is held across each add, take and settle with its statement,
// so an add is either seen by the settle or made after it. Ownership: the process's store
// (from get_file_pipeline_manager) lives until the process ends.
#pragma once

#include "ai_service/managers/database_connection.h"
#include "ai_service/models/file_pipeline.h"
#include "ai_service/models/file_task.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/logger.h"
#include "ai_service_common/utils/singleton.h"
#include "ai_service_common/utils/sqlite_engine.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::managers {

class FilePipelineManager : public ai_service_common::utils::SingletonMixIn<FilePipelineManager> {
 public:
  static constexpr ai_service_common::utils::SingletonInit kInit = ai_service_common::utils::SingletonInit::kRunOnce;
  // How long a connection waits for a lock that another connection holds.
  static constexpr std::chrono::milliseconds BUSY_TIMEOUT{30000};

  // A store of its own over the database file `database_path`, logging to `logger`, sleeping
  // its retry back-off on `clock` (the service's one store is get_file_pipeline_manager()).
  // Creates the table when the database lacks it; a failure to do so is logged ("Failed to
  // initialize database schema: ") and the store is built all the same. `logger` and
  // `clock` must outlive the store.
  FilePipelineManager(std::string database_path, ai_service_common::utils::Logger& logger,
                      ai_service_common::utils::Clock& clock = ai_service_common::utils::system_clock(),
                      std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT);

  // Adds the row of (file_uuid, task) as not_started with the task kind's priority, or
  // refreshes the existing row (see FilePipelineQueries::create_upsert_statement). True
  // when the change committed; false after a logged failure ("Failed to add file task: ").
  bool add_file_task(const std::string& file_uuid, models::FileTaskType task,
                     const std::optional<std::string>& file_type = std::nullopt,
                     const std::optional<std::string>& payload = std::nullopt);

  // At most `limit` not_started rows, all of the highest not_started priority, oldest
  // `created_at` first. Empty when none is pending, and after a logged failure ("Failed to
  // get not started tasks: "), which includes a row that does not read as a FilePipeline.
  std::vector<models::FilePipeline> get_not_started_tasks_by_priority(std::int64_t limit = 10);

  // get_not_started_tasks_by_priority for the round about to start, which also remembers
  // each row returned as taken by it (a row taken before is taken afresh).
  std::vector<models::FilePipeline> take_not_started_tasks_by_priority(std::int64_t limit = 10);

  // The end of the round's work on a taken row: update_task_status, unless the row was added
  // again (add_file_task) after the take; then it is left not_started, logged ("... was
  // scheduled again while its round ran; it stays not_started"), and false is answered.
  // Either way the row is no longer taken. A row that was never taken is updated.
  bool settle_task_status(const std::string& file_uuid, models::FileTaskType task, models::PipelineStatus status);

  // The end of the round's work on a taken row that the round leaves not_started (its pair
  // ended cancelled or unfinished): the row is no longer taken, so that nothing of this
  // round is remembered for it. A row that is not taken is no error.
  void release_task(const std::string& file_uuid, models::FileTaskType task);

  // Sets the status of the row (file_uuid, task), with `error_message` (null when none).
  // True when such a row existed and the change committed; false when none matched
  // (nothing logged) or after a logged failure ("Failed to update task status: ").
  bool update_task_status(const std::string& file_uuid, models::FileTaskType task, models::PipelineStatus status,
                          const std::optional<std::string>& error_message = std::nullopt);

  const std::string& database_path() const noexcept { return engine_->path(); }
  // The store's connection factory: its connections carry the store's pragmas.
  const ai_service_common::utils::SqliteEngine& engine() const noexcept { return *engine_; }

 private:
  friend class ai_service_common::utils::SingletonMixIn<FilePipelineManager>;
  FilePipelineManager() = default;
  // The process's store: DATABASE_PATH of the service-own settings, read now; the main log.
  void initialize();
  void set_up(std::string database_path, ai_service_common::utils::Logger& logger,
              ai_service_common::utils::Clock& clock, std::chrono::milliseconds busy_timeout);
  void initialize_database();

  // Whether a row taken by the running round was added again since it was taken.
  using RowKey = std::pair<std::string, models::FileTaskType>;
  std::mutex taken_mutex_;
  std::map<RowKey, bool> taken_;  // guarded by taken_mutex_

  ai_service_common::utils::Logger* logger_ = nullptr;
  std::unique_ptr<ai_service_common::utils::SqliteEngine> engine_;
  std::unique_ptr<DatabaseConnection> db_connection_;
};

// The process's pipeline store, built at the first call (which reads DATABASE_PATH; a
// later change takes effect at the next start). Throws when the settings cannot be read;
// the next call then tries again.
FilePipelineManager& get_file_pipeline_manager();

}  // namespace ai_service::managers
