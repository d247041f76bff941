// The pipeline table `file_pipeline`: one row per (file, task kind) with its status,
// priority, timestamps, error message, file type and payload, the unique pair
// `uq_file_uuid_task` and four indexes for the store's queries.
//
// The columns after `id` are the fields of models::FilePipeline in its order and under its
// names, so a result row reads back into that record by column name. Timestamps are text
// ("YYYY-MM-DD HH:MM:SS", UTC) written by the database itself.
//
// Thread safety: constants and stateless functions.
#pragma once

#include "ai_service_common/utils/sqlite_connection.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::managers {

class DatabaseSchema {
 public:
  static constexpr std::string_view TABLE_NAME = "file_pipeline";

  // Every column, in table order.
  static constexpr std::array<std::string_view, 10> COLUMNS{
      "id",         "file_uuid",  "task",          "status",    "priority",
      "created_at", "updated_at", "error_message", "file_type", "payload",
  };

  static constexpr std::string_view UNIQUE_CONSTRAINT = "uq_file_uuid_task";

  // The CREATE TABLE statement: column types, NULL rules, the declared timestamp defaults,
  // the key and the unique pair.
  static const std::string& create_table_sql();

  // The CREATE INDEX statements: status; priority descending then created_at ascending;
  // file_uuid; file_uuid and task.
  static const std::vector<std::string>& create_index_sql();

  // "id, file_uuid, ..., payload": every column, in table order.
  static std::string column_list();

  // Creates the table with its constraint and indexes when the database lacks the table; an
  // existing table is left as it is. Run it inside a write transaction. Throws the
  // SqliteError family.
  static void create_all(ai_service_common::utils::SqliteConnection& connection);
};

}  // namespace ai_service::managers
