/*
 * Turns an SQLite result code into the exception type for its kind of failure.
 */
#include "ai_service_common/utils/sqlite_error.h"

#include <sqlite3.h>

namespace ai_service_common::utils {

void throw_sqlite_error(sqlite3* db, int code) {
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // The low byte is the primary code, so extended codes share a case: SQLITE_CONSTRAINT_UNIQUE,
  // 2067, gives 19, SQLITE_CONSTRAINT.
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      throw IntegrityError(code, message);
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_TOOBIG:
    case SQLITE_INTERNAL:
      throw SqliteError(code, message);
    default:
      throw OperationalError(code, message);
  }
}

}  // namespace ai_service_common::utils
