/*
 * Supplies the SQL for the `file_pipeline` table and its indexes, and creates them in a database
 * that lacks the table. The statements are built on first use and deliberately never freed, so the
 * returned references stay valid even while other statics are being destroyed.
 */
#include "ai_service/managers/database_schema.h"

#include <fmt/format.h>

namespace ai_service::managers {

const std::string& DatabaseSchema::create_table_sql() {
  // `id` is an INTEGER primary key and so SQLite's row id: an insert without it gets the
  // next one. `status` declares no default: statements always name it.
  static const std::string& sql = *new std::string(
      "CREATE TABLE file_pipeline (\n"
      "    id INTEGER NOT NULL,\n"
      "    file_uuid VARCHAR NOT NULL,\n"
      "    task VARCHAR NOT NULL,\n"
      "    status VARCHAR NOT NULL,\n"
      "    priority INTEGER NOT NULL,\n"
      "    created_at VARCHAR DEFAULT CURRENT_TIMESTAMP NOT NULL,\n"
      "    updated_at VARCHAR DEFAULT CURRENT_TIMESTAMP NOT NULL,\n"
      "    error_message TEXT,\n"
      "    file_type VARCHAR,\n"
      "    payload TEXT,\n"
      "    PRIMARY KEY (id),\n"
      "    CONSTRAINT uq_file_uuid_task UNIQUE (file_uuid, task)\n"
      ")");
  return sql;
}

const std::vector<std::string>& DatabaseSchema::create_index_sql() {
  static const std::vector<std::string>& sql = *new std::vector<std::string>{
      "CREATE INDEX idx_pipeline_status ON file_pipeline (status)",
      "CREATE INDEX idx_pipeline_priority_fifo ON file_pipeline (priority DESC, created_at ASC)",
      "CREATE INDEX idx_pipeline_file_uuid ON file_pipeline (file_uuid)",
      "CREATE INDEX idx_pipeline_file_uuid_task ON file_pipeline (file_uuid, task)",
  };
  return sql;
}

std::string DatabaseSchema::column_list() { return fmt::format("{}", fmt::join(COLUMNS, ", ")); }

void DatabaseSchema::create_all(ai_service_common::utils::SqliteConnection& connection) {
  bool exists = false;
  // The CREATE statements carry no IF NOT EXISTS and would fail on an existing table, hence this
  // lookup first.
  connection.for_each_row({"SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2",
                           {std::string("table"), std::string(TABLE_NAME)}},
                          [&](auto&) { exists = true; });
  // Only the table is looked up: when it exists, its indexes are neither checked nor created.
  if (exists) return;
  connection.exec(create_table_sql());
  // The indexes come after the table because SQLite refuses an index on a missing table.
  for (const auto& index : create_index_sql()) connection.exec(index);
}

}  // namespace ai_service::managers
