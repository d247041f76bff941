/*
 * Wraps the life of one SQLite statement: compile, bind by position, step through the rows,
 * finalise. Failed SQLite calls go through throw_sqlite_error with the connection's handle, so db_
 * is kept beside the statement.
 */
#include "ai_service_common/utils/sqlite_statement.h"

#include "ai_service_common/utils/sqlite_error.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace ai_service_common::utils {

SqlValue sql_text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

PreparedStatement::PreparedStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // SQLite takes the length as an int, so a longer text would not survive the cast.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw SqliteError(SQLITE_TOOBIG, "SQL text too long");
  }
  // The length is passed because a string_view need not end in NUL; with no tail pointer, text
  // after the first statement is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  if (rc != SQLITE_OK) {
    // The destructor does not run when a constructor throws, so clean-up happens here.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw_sqlite_error(db, rc);
  }
  // Empty or comment-only text compiles without error but yields no statement.
  if (statement_ == nullptr) throw SqliteError(SQLITE_MISUSE, "no SQL statement in text");
}

PreparedStatement::~PreparedStatement() { sqlite3_finalize(statement_); }

// The source is left with null, which sqlite3_finalize accepts as a no-op.
PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

void PreparedStatement::bind(int index, const SqlValue& value) {
  const int rc = std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(statement_, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(statement_, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(statement_, index, v);
        } else {
          // SQLITE_TRANSIENT makes SQLite copy the text, so the value may go away before step().
          return sqlite3_bind_text64(statement_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      },
      value);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

void PreparedStatement::bind_all(const std::vector<SqlValue>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) bind(static_cast<int>(i + 1), parameters[i]);
}

bool PreparedStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite_error(db_, rc);
}

int PreparedStatement::column_count() const { return sqlite3_column_count(statement_); }

std::int64_t PreparedStatement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::string> PreparedStatement::column_text(int column) const {
  // The type is asked first, as reading the text may convert the value.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // Read after the text, since conversion can change the length; using it also keeps embedded NUL
  // bytes.
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(size));
}

}  // namespace ai_service_common::utils
