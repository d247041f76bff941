/*
 * Turns pipeline operations into SQL text plus a list of bound values, leaving execution to the
 * caller. Only the table name and column list are formatted into the text; they come from the
 * schema class, so the statements follow its definitions. Values are bound by position, so the
 * order of each list must match the numbers ?1, ?2 and so on in its statement.
 */
#include "ai_service/managers/file_pipeline_queries.h"

#include "ai_service/managers/database_schema.h"
#include "ai_service_common/record/enum_table.h"

#include <fmt/format.h>

#include <algorithm>

namespace ai_service::managers {
namespace {

using ai_service_common::record::enum_value;
using ai_service_common::utils::SqlCommand;
using ai_service_common::utils::sql_text_or_null;
using models::PipelineStatus;

// Enums are bound as their text values, such as not_started, which is also what the status
// comparisons in SQL rely on.
std::string value_text(PipelineStatus status) { return std::string(enum_value(status)); }
std::string value_text(models::FileTaskType task) { return std::string(enum_value(task)); }

}  // namespace

SqlCommand FilePipelineQueries::create_upsert_statement(const std::string& file_uuid, models::FileTaskType task,
                                                        std::int64_t priority,
                                                        const std::optional<std::string>& file_type,
                                                        const std::optional<std::string>& payload) {
  // In the conflict branch, {0}.status is the stored value and excluded holds the values of the
  // refused insert. ?3 serves twice, as the status of a new row and as the one a finished row
  // returns to: a stored "failed" matches ?7 and becomes "not_started".
  return SqlCommand{
      fmt::format("INSERT INTO {0} (file_uuid, task, status, priority, file_type, payload, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP) "
                  "ON CONFLICT (file_uuid, task) DO UPDATE SET "
                  "status = CASE WHEN {0}.status IN (?7, ?8) THEN ?3 ELSE {0}.status END, "
                  "priority = excluded.priority, "
                  "file_type = excluded.file_type, "
                  "payload = excluded.payload, "
                  "updated_at = CURRENT_TIMESTAMP",
                  DatabaseSchema::TABLE_NAME),
      {file_uuid, value_text(task), value_text(PipelineStatus::NOT_STARTED), priority, sql_text_or_null(file_type),
       sql_text_or_null(payload), value_text(PipelineStatus::FAILED), value_text(PipelineStatus::COMPLETED)},
  };
}

SqlCommand FilePipelineQueries::create_priority_query(std::int64_t limit) {
  // The subquery looks at pending rows only: with 100 completed and 90 and 80 pending, it yields
  // 90.
  return SqlCommand{
      fmt::format("SELECT {1} FROM {0} "
                  "WHERE status = ?1 AND priority = (SELECT max(priority) FROM {0} WHERE status = ?1) "
                  "ORDER BY created_at ASC "
                  "LIMIT ?2",
                  DatabaseSchema::TABLE_NAME, DatabaseSchema::column_list()),
      // SQLite reads a negative limit as no limit at all.
      {value_text(PipelineStatus::NOT_STARTED), std::max<std::int64_t>(limit, 0)},
  };
}

SqlCommand FilePipelineQueries::create_update_status_statement(const std::string& file_uuid,
                                                               models::FileTaskType task, PipelineStatus status,
                                                               const std::optional<std::string>& error_message) {
  // The pair is unique, so this changes one row or none.
  return SqlCommand{
      fmt::format("UPDATE {0} SET status = ?1, updated_at = CURRENT_TIMESTAMP, error_message = ?2 "
                  "WHERE file_uuid = ?3 AND task = ?4",
                  DatabaseSchema::TABLE_NAME),
      {value_text(status), sql_text_or_null(error_message), file_uuid, value_text(task)},
  };
}

}  // namespace ai_service::managers
