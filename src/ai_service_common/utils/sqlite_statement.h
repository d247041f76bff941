// A prepared SQLite statement with its parameters bound by position, and the SQL text plus
// parameter values from which one is made.
//
//   SqlCommand command{"UPDATE t SET a = ?1 WHERE id = ?2", {std::string("x"), std::int64_t{3}}};
//   connection.execute(command);
//
// Every value reaches SQLite as a bound parameter, never as SQL text.
//
// Thread safety: a statement belongs to its connection and is used by one thread at a time.
// Ownership: finalised when the object goes away; it must not outlive its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ai_service_common::utils {

// A value bound to a statement parameter: NULL, an integer, a real or a text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// NULL for an absent text, else the text.
SqlValue sql_text_or_null(const std::optional<std::string>& text);

// An SQL statement with its parameter values, `parameters[i]` bound to parameter i + 1.
// Building one touches no database.
struct SqlCommand {
  std::string sql;
  std::vector<SqlValue> parameters;
};

class PreparedStatement {
 public:
  // Compiles the first statement of `sql` on `db`. Throws the SqliteError family.
  PreparedStatement(sqlite3* db, std::string_view sql);
  ~PreparedStatement();
  PreparedStatement(PreparedStatement&& other) noexcept;
  PreparedStatement& operator=(PreparedStatement&& other) noexcept;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // Binds `value` to parameter `index` (1-based). Throws the SqliteError family.
  void bind(int index, const SqlValue& value);
  // Binds parameters[i] to parameter i + 1.
  void bind_all(const std::vector<SqlValue>& parameters);

  // Runs the statement one step: true when a result row is ready, false when it is done.
  // Throws the SqliteError family with the connection's message ("database is locked").
  bool step();

  // Columns of the current row (after step() returned true).
  int column_count() const;
  std::int64_t column_int64(int column) const;
  std::optional<std::string> column_text(int column) const;  // nullopt for NULL

  sqlite3_stmt* handle() const noexcept { return statement_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace ai_service_common::utils
