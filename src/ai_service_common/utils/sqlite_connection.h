// One open connection to an SQLite database file, closed when the object goes away.
//
//   SqliteConnection db("pipeline.db", std::chrono::seconds(30));
//   db.exec("BEGIN IMMEDIATE");
//   db.execute({"INSERT INTO t (a) VALUES (?1)", {std::string("x")}});
//   db.commit();
//
// The path always names a file: a path that begins with "file:" or reads ":memory:" is
// opened as a file of that name in the working folder, never as an SQLite URI or an
// in-memory database, and an empty path is refused. Failures throw the SqliteError family
// (sqlite_error.h) with SQLite's own message.
//
// Thread safety: a connection may move between threads but is used by one thread at a time.
// Ownership: statements it prepares must not outlive it.
#pragma once

#include "ai_service_common/utils/sqlite_statement.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;

namespace ai_service_common::utils {

class SqliteConnection {
 public:
  // Opens the database file at `path`, creating it when missing, owner-only (0600) whatever
  // the umask, so that its -wal, -shm and journal files are too; a dangling link at `path`
  // has the file it leads to created so. Something other than a regular file there (or at
  // the end of a link there) raises OperationalError (SQLITE_CANTOPEN) "unable to open
  // database file: <path> is not a regular file". A statement that meets a
  // lock held by another connection waits up to `busy_timeout` before it fails with
  // "database is locked".
  SqliteConnection(const std::string& path, std::chrono::milliseconds busy_timeout);
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Sends SQL text without parameters straight to SQLite (one or more statements; result
  // rows are dropped).
  void exec(std::string_view sql);
  void commit() { exec("COMMIT"); }
  void rollback() { exec("ROLLBACK"); }

  PreparedStatement prepare(std::string_view sql);

  // Runs `command` to its end and returns the number of rows it inserted, changed or deleted.
  std::int64_t execute(const SqlCommand& command);

  // Runs `command` and calls on_row(PreparedStatement&) for each result row, in order.
  template <class OnRow>
  void for_each_row(const SqlCommand& command, OnRow&& on_row) {
    PreparedStatement statement = prepare(command.sql);
    statement.bind_all(command.parameters);
    while (statement.step()) on_row(statement);
  }

  sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ai_service_common::utils
