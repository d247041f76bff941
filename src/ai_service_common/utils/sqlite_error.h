// The errors of the SQLite layer (sqlite_connection.h). Each carries SQLite's own message
// ("database is locked", "UNIQUE constraint failed: ...") and its extended result code, and
// its type tells the kind of failure:
//
//   SqliteError        any failure of SQLite (misuse, corrupt file, ...)
//   OperationalError   SQLite could not operate the database: busy or locked, I/O, cannot
//                      open, read-only, disk full, no such table, syntax
//   IntegrityError     a constraint refused the change (UNIQUE, NOT NULL, ...)
//
// An OperationalError may also wrap another error (std::throw_with_nested); code that looks
// at the cause of a failure then reads the wrapped error's message.
//
// Thread safety: plain values.
#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace ai_service_common::utils {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // The extended result code (SQLITE_BUSY_SNAPSHOT, SQLITE_CONSTRAINT_UNIQUE, ...).
  int code() const noexcept { return code_; }
  // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
  int primary_code() const noexcept { return code_ & 0xff; }

 private:
  int code_;
};

class OperationalError : public SqliteError {
 public:
  using SqliteError::SqliteError;
};

class IntegrityError : public SqliteError {
 public:
  using SqliteError::SqliteError;
};

// Throws the error of result code `code`, with the message that `db` holds for it (SQLite's
// generic text for the code when `db` is null).
[[noreturn]] void throw_sqlite_error(sqlite3* db, int code);

}  // namespace ai_service_common::utils
