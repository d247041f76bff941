/*
 * Turns the current row of a SQLite statement into a FilePipeline. Each column becomes a JSON
 * member under its column name, typed by its storage class, and the record reader then validates
 * the whole object.
 */
#include "ai_service/models/file_pipeline.h"

#include <sqlite3.h>

namespace ai_service::models {
namespace {

using ai_service_common::record::Json;

Json column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return nullptr;
    default: {
      // Text, and blobs taken as their bytes: the record's own checks decide.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      // SQLite returns a null pointer for a zero-length blob, and a string must not be built from
      // null. The explicit size keeps embedded zero bytes.
      return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size));
    }
  }
}

}  // namespace

FilePipeline FilePipeline::from_row(sqlite3_stmt* statement) {
  Json row = Json::object();
  const int columns = sqlite3_column_count(statement);
  // When two columns share a name, the later one replaces the earlier.
  for (int i = 0; i < columns; ++i) row[sqlite3_column_name(statement, i)] = column_value(statement, i);
  return ai_service_common::record::from_json<FilePipeline>(row);
}

}  // namespace ai_service::models
