// How every statement reaches the pipeline database: a scoped write transaction that takes
// SQLite's write lock at its start, a scoped read connection without a transaction, and a
// retry of one statement while SQLite reports the database locked or busy.
//
//   db.get_write_transaction([&](SqliteConnection& conn) {
//     return db.execute_with_retry([&](SqliteConnection& c) { return c.execute(command); }, conn);
//   });
//
// Retry: at most RETRY_MAX_ATTEMPTS runs of the operation on the same connection, inside the
// transaction the caller holds; after failed run n (from 0) it sleeps
// min(RETRY_CAP_SLEEP, RETRY_BASE_SLEEP * 2^n) + (r / 1000000) * RETRY_BASE_SLEEP seconds,
// r drawn anew from [0, 1000000) by the system's secure random source. Only an
// OperationalError whose message (or, when it wraps another error, that error's message)
// holds "database is locked" or "database is busy" in any letter case is retried. Nothing
// is logged here; every failure reaches the caller unchanged.
//
// Thread safety: any number of threads may use one DatabaseConnection at once; it holds no
// mutable state, each block gets a connection of its own from the engine, and writers are
// serialised by SQLite's write lock. Ownership: the engine and the clock must outlive it; a
// connection handed to a block is closed when the block ends and must not be kept.
#pragma once

#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/sqlite_engine.h"
#include "ai_service_common/utils/sqlite_error.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace ai_service::managers {

class DatabaseConnection {
 public:
  using SqliteConnection = ai_service_common::utils::SqliteConnection;
  // Draws the jitter's r, a whole number in [0, JITTER_STEPS).
  using JitterSource = std::function<std::uint32_t()>;

  static constexpr int RETRY_MAX_ATTEMPTS = 6;
  static constexpr double RETRY_BASE_SLEEP = 0.02;  // seconds
  static constexpr double RETRY_CAP_SLEEP = 0.3;    // seconds
  static constexpr std::uint32_t JITTER_STEPS = 1000000;

  // `jitter` defaults to the system's secure random source.
  explicit DatabaseConnection(const ai_service_common::utils::SqliteEngine& engine,
                              ai_service_common::utils::Clock& clock = ai_service_common::utils::system_clock(),
                              JitterSource jitter = {});

  // Runs block(connection) inside "BEGIN IMMEDIATE" ... "COMMIT" on a new connection and
  // returns its result. When the BEGIN, the block or the commit fails, the transaction is
  // rolled back (a failing rollback is ignored) and that error is raised unchanged; the
  // BEGIN is not retried, so a write lock that stays taken for the busy time-out fails with
  // "database is locked" before the block runs. The connection is closed in every case.
  template <class Block>
  auto get_write_transaction(Block&& block) const -> std::invoke_result_t<Block&, SqliteConnection&> {
    using Result = std::invoke_result_t<Block&, SqliteConnection&>;
    SqliteConnection connection = engine_.connect();
    try {
      connection.exec("BEGIN IMMEDIATE");
      if constexpr (std::is_void_v<Result>) {
        block(connection);
        connection.commit();
      } else {
        Result result = block(connection);
        connection.commit();
        return result;
      }
    } catch (...) {
      try {
        connection.rollback();
      } catch (...) {
        // The error that caused the rollback is the one to report.
      }
      throw;
    }
  }

  // Runs block(connection) on a new connection in SQLite's autocommit mode (no BEGIN, COMMIT
  // or ROLLBACK) and returns its result; the connection is closed when the block ends.
  template <class Block>
  auto get_read_connection(Block&& block) const -> std::invoke_result_t<Block&, SqliteConnection&> {
    SqliteConnection connection = engine_.connect();
    return block(connection);
  }

  // Returns operation(connection) from the first run that succeeds; see Retry above.
  template <class Operation>
  auto execute_with_retry(Operation&& operation, SqliteConnection& connection) const
      -> std::invoke_result_t<Operation&, SqliteConnection&> {
    for (int attempt = 0;; ++attempt) {
      try {
        return operation(connection);
      } catch (const ai_service_common::utils::OperationalError& error) {
        if (!should_retry(error, attempt)) throw;
      }
      wait_with_backoff(attempt);
    }
  }

  // Whether failed run `attempt` (from 0) of an operation is run again after `error`.
  static bool should_retry(const std::exception& error, int attempt);

  // Sleeps the back-off that follows failed run `attempt`.
  void wait_with_backoff(int attempt) const;

 private:
  const ai_service_common::utils::SqliteEngine& engine_;
  ai_service_common::utils::Clock& clock_;
  JitterSource jitter_;
};

}  // namespace ai_service::managers
