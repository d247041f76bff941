/*
 * Keeps indexing work as database rows and tracks in memory which of them a running round holds. A
 * take records rows in `taken_`, an add flips the flag of a recorded row, and a settle or release
 * removes the entry. Add, take, settle and release share `taken_mutex_`, while the plain read and
 * status update do not lock, which lets take and settle call them with the mutex held. Public
 * operations turn exceptions from the database into a log entry and a false or empty result.
 */
#include "ai_service/managers/file_pipeline_manager.h"

#include "ai_service/config/settings.h"
#include "ai_service/managers/database_schema.h"
#include "ai_service/managers/file_pipeline_queries.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/enum_table.h"

namespace ai_service::managers {
namespace {

using ai_service_common::utils::SqliteConnection;
using models::FilePipeline;

// The connection hook: the settings every connection of the pipeline database carries.
void set_sqlite_pragmas(SqliteConnection& connection, std::chrono::milliseconds busy_timeout) {
  // WAL mode is stored in the database file, but the other three settings last only as long as
  // their connection, so each new connection must run them again.
  connection.exec("PRAGMA journal_mode=WAL;");
  connection.exec(fmt::format("PRAGMA busy_timeout={};", busy_timeout.count()));
  connection.exec("PRAGMA synchronous=NORMAL;");
  connection.exec("PRAGMA wal_autocheckpoint=1000;");
}

}  // namespace

FilePipelineManager::FilePipelineManager(std::string database_path, ai_service_common::utils::Logger& logger,
                                         ai_service_common::utils::Clock& clock,
                                         std::chrono::milliseconds busy_timeout) {
  set_up(std::move(database_path), logger, clock, busy_timeout);
}

void FilePipelineManager::initialize() {
  const auto settings = config::get_common_settings();
  set_up(settings->database_path.value_or(""), utils::logger::get_scheduler_logger(),
         ai_service_common::utils::system_clock(), BUSY_TIMEOUT);
}

void FilePipelineManager::set_up(std::string database_path, ai_service_common::utils::Logger& logger,
                                 ai_service_common::utils::Clock& clock, std::chrono::milliseconds busy_timeout) {
  logger_ = &logger;
  engine_ = std::make_unique<ai_service_common::utils::SqliteEngine>(std::move(database_path), busy_timeout);
  db_connection_ = std::make_unique<DatabaseConnection>(*engine_, clock);
  // Registered before the schema is created, so that the first connection carries the settings
  // too. The timeout is captured by value because the hook outlives this call.
  engine_->add_connect_hook([busy_timeout](SqliteConnection& connection) { set_sqlite_pragmas(connection, busy_timeout); });
  initialize_database();
}

void FilePipelineManager::initialize_database() {
  try {
    db_connection_->get_write_transaction([](SqliteConnection& connection) { DatabaseSchema::create_all(connection); });
    logger_->info("Database schema initialized successfully");
  } catch (const std::exception& error) {
    logger_->exception("Failed to initialize database schema: {}", error.what());
  }
}

bool FilePipelineManager::add_file_task(const std::string& file_uuid, models::FileTaskType task,
                                        const std::optional<std::string>& file_type,
                                        const std::optional<std::string>& payload) {
  try {
    const auto command = FilePipelineQueries::create_upsert_statement(
        file_uuid, task, models::TaskPriorityMap::get_priority(task), file_type, payload);
    // Held from before the write until the flag is set. Otherwise a settle could slip in between
    // the commit and the mark, and write the old outcome over the newly scheduled row.
    std::lock_guard lock(taken_mutex_);
    db_connection_->get_write_transaction([&](SqliteConnection& connection) {
      db_connection_->execute_with_retry([&](SqliteConnection& c) { return c.execute(command); }, connection);
    });
    // Marked only once the change committed: a failed add leaves the taken row to its round.
    if (auto it = taken_.find(RowKey(file_uuid, task)); it != taken_.end()) it->second = true;
    return true;
  } catch (const std::exception& error) {
    logger_->exception("Failed to add file task: {}", error.what());
    return false;
  }
}

std::vector<FilePipeline> FilePipelineManager::get_not_started_tasks_by_priority(std::int64_t limit) {
  try {
    const auto command = FilePipelineQueries::create_priority_query(limit);
    return db_connection_->get_read_connection([&](SqliteConnection& connection) {
      std::vector<FilePipeline> rows;
      connection.for_each_row(command, [&](auto& statement) { rows.push_back(FilePipeline::from_row(statement.handle())); });
      return rows;
    });
  } catch (const std::exception& error) {
    logger_->exception("Failed to get not started tasks: {}", error.what());
    return {};
  }
}

std::vector<FilePipeline> FilePipelineManager::take_not_started_tasks_by_priority(std::int64_t limit) {
  // Covers both the read and the recording: an add landing between them would find no entry to
  // flag, and its newer content would go unnoticed.
  std::lock_guard lock(taken_mutex_);
  auto rows = get_not_started_tasks_by_priority(limit);
  for (const auto& row : rows) taken_[RowKey(row.file_uuid, row.task)] = false;
  return rows;
}

bool FilePipelineManager::settle_task_status(const std::string& file_uuid, models::FileTaskType task,
                                             models::PipelineStatus status) {
  std::lock_guard lock(taken_mutex_);
  if (const auto it = taken_.find(RowKey(file_uuid, task)); it != taken_.end()) {
    // Copied out first, because the erase invalidates the iterator.
    const bool added_again = it->second;
    taken_.erase(it);
    // For example, a row is taken with payload v1 (flag false), then added with v2 (flag true).
    // Settling it as completed drops the entry and returns here without a write, so the next take
    // reads v2.
    if (added_again) {
      logger_->info("Task {} of file {} was scheduled again while its round ran; it stays not_started",
                    ai_service_common::record::enum_value(task), file_uuid);
      return false;
    }
  }
  return update_task_status(file_uuid, task, status);
}

void FilePipelineManager::release_task(const std::string& file_uuid, models::FileTaskType task) {
  std::lock_guard lock(taken_mutex_);
  // Drops the flag whichever value it has: the row is still not_started, so a later take finds it
  // anyway.
  taken_.erase(RowKey(file_uuid, task));
}

bool FilePipelineManager::update_task_status(const std::string& file_uuid, models::FileTaskType task,
                                             models::PipelineStatus status,
                                             const std::optional<std::string>& error_message) {
  try {
    const auto command = FilePipelineQueries::create_update_status_statement(file_uuid, task, status, error_message);
    const std::int64_t matched = db_connection_->get_write_transaction([&](SqliteConnection& connection) {
      return db_connection_->execute_with_retry([&](SqliteConnection& c) { return c.execute(command); }, connection);
    });
    // Zero matched rows means no such row exists, which gives false without a log entry.
    return matched > 0;
  } catch (const std::exception& error) {
    logger_->exception("Failed to update task status: {}", error.what());
    return false;
  }
}

FilePipelineManager& get_file_pipeline_manager() { return FilePipelineManager::construct(); }

}  // namespace ai_service::managers
