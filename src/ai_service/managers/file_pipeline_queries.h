// The three statements of the pipeline store, built on the pipeline table's columns: the
// upsert of one (file, task kind) row, the query for pending rows of the highest pending
// priority, and the status update of one row. Building a statement touches no database;
// every value, the limit included, is a bound parameter.
//
// Thread safety: stateless.
#pragma once

#include "ai_service/models/file_pipeline.h"
#include "ai_service/models/file_task.h"
#include "ai_service_common/utils/sqlite_statement.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ai_service::managers {

class FilePipelineQueries {
 public:
  // Inserts the row as not_started with `priority`, `file_type` and `payload`; the database
  // sets `id` and `created_at` and writes `updated_at`. When the pair exists: a completed
  // or failed row becomes not_started again and any other keeps its status; priority,
  // file_type and payload take the new values (also when null) and `updated_at` moves;
  // `id`, `created_at` and `error_message` stay.
  static ai_service_common::utils::SqlCommand create_upsert_statement(const std::string& file_uuid,
                                                                      models::FileTaskType task, std::int64_t priority,
                                                                      const std::optional<std::string>& file_type = {},
                                                                      const std::optional<std::string>& payload = {});

  // Every column of at most `limit` not_started rows whose priority is the highest among
  // not_started rows, oldest `created_at` first. A limit below 0 counts as 0.
  static ai_service_common::utils::SqlCommand create_priority_query(std::int64_t limit);

  // Sets the row's status and error message (null when none, clearing a stored one) and
  // moves `updated_at`.
  static ai_service_common::utils::SqlCommand create_update_status_statement(
      const std::string& file_uuid, models::FileTaskType task, models::PipelineStatus status,
      const std::optional<std::string>& error_message = {});
};

}  // namespace ai_service::managers
