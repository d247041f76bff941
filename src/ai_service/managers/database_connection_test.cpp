/*
 * Runs DatabaseConnection against a real SQLite file to pin down its retry, backoff and
 * transaction behaviour. Each test gets a new fixture with its own temporary directory and an
 * empty one-column table, so row counts start at zero. Operations go through db_, while the
 * fixture reads the table back through a connection it takes from the engine itself. Waits go to a
 * fake clock, and the timing tests compare the sleeps it recorded with the expected backoff.
 */
#include "ai_service/managers/database_connection.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::managers {
namespace {

using namespace std::chrono_literals;
using ai_service::testing::FakeClock;
using ai_service::testing::TempDir;
using ai_service_common::utils::IntegrityError;
using ai_service_common::utils::OperationalError;
using ai_service_common::utils::SqliteConnection;
using ai_service_common::utils::SqliteEngine;

constexpr int kBusy = 5;  // SQLITE_BUSY

class DatabaseConnectionTest : public ::testing::Test {
 protected:
  DatabaseConnectionTest() : engine_((dir_ / "db.sqlite").string(), 50ms), db_(engine_, clock_) {
    engine_.connect().exec("CREATE TABLE t (a TEXT NOT NULL)");
  }

  std::int64_t rows() {
    // Starts at -1 so that a query that delivers no row cannot pass for an empty table, which
    // gives 0.
    std::int64_t n = -1;
    engine_.connect().for_each_row({"SELECT count(*) FROM t", {}}, [&](auto& row) { n = row.column_int64(0); });
    return n;
  }

  // Runs an operation through the retry that throws `failure` on its first `failures` runs
  // and then returns 42; counts the runs.
  template <class Failure>
  int retry(const Failure& failure, int failures, int* runs) {
    SqliteConnection conn = engine_.connect();
    return db_.execute_with_retry(
        [&](SqliteConnection&) {
          // The post-increment compares the number of earlier runs: with `failures` 2, runs one
          // and two throw, the third returns 42 and the count ends at 3.
          if ((*runs)++ < failures) throw failure;
          return 42;
        },
        conn);
  }

  // The order of these members matters: engine_ needs the path from dir_, and db_ needs engine_
  // and clock_. Destruction runs in reverse, so the directory outlives the engine that has its
  // file open.
  TempDir dir_;
  FakeClock clock_;
  SqliteEngine engine_;
  DatabaseConnection db_;
};

TEST_F(DatabaseConnectionTest, LockedOperationRunsSixTimesWithCappedBackoff) {
  int runs = 0;
  try {
    // A hundred failures are far more than the retry allows, so the call can only end with the
    // error.
    retry(OperationalError(kBusy, "database is locked"), 100, &runs);
    FAIL() << "no error after the last run";
  } catch (const OperationalError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
  }
  // No wait follows the last run, so six runs leave five sleeps.
  EXPECT_EQ(runs, 6);
  // Capped base plus jitter below one base step, after each of the five failed runs.
  const std::vector<double> floors{0.02, 0.04, 0.08, 0.16, 0.30};
  const auto sleeps = clock_.sleeps();
  ASSERT_EQ(sleeps.size(), floors.size());
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    // The tiny slack absorbs floating-point rounding when the jitter is zero.
    EXPECT_GE(sleeps[i], floors[i] - 1e-12) << i;
    EXPECT_LT(sleeps[i], floors[i] + 0.02) << i;
  }
}

TEST_F(DatabaseConnectionTest, JitterSpansOneBaseStep) {
  // The two ends of the random range: 0 adds no jitter, and the largest value adds just under one
  // base step.
  for (const std::uint32_t r : {0u, DatabaseConnection::JITTER_STEPS - 1}) {
    FakeClock clock;
    DatabaseConnection db(engine_, clock, [r] { return r; });
    for (int attempt = 0; attempt < 5; ++attempt) db.wait_with_backoff(attempt);
    const double jitter = r / 1000000.0 * 0.02;
    // Attempts count from zero and the base doubles each time: 0.02 for attempt 0, 0.16 for
    // attempt 3. Attempt 4 would reach 0.32 and is capped at 0.3, with the jitter added after the
    // cap.
    const std::vector<double> expected{0.02 + jitter, 0.04 + jitter, 0.08 + jitter, 0.16 + jitter, 0.3 + jitter};
    const auto sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), expected.size());
    for (std::size_t i = 0; i < sleeps.size(); ++i) EXPECT_DOUBLE_EQ(sleeps[i], expected[i]) << r << " " << i;
  }
}

TEST_F(DatabaseConnectionTest, RecoversAfterTwoLockedRuns) {
  int runs = 0;
  EXPECT_EQ(retry(OperationalError(kBusy, "database is locked"), 2, &runs), 42);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(clock_.sleeps().size(), 2u);
}

TEST_F(DatabaseConnectionTest, RetriesOnlyLockedOrBusyOperationalErrors) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    // 3 when both failures are retried and the third run succeeds, 1 when the first error ends the
    // call.
    int expected_runs;
  };
  const auto wrapped = [](const char* outer, const char* inner) {
    try {
      throw std::runtime_error(inner);
    } catch (...) {
      // Must be thrown inside the handler, because it captures the exception being handled as the
      // nested cause.
      std::throw_with_nested(OperationalError(1, outer));
    }
  };
  const std::vector<Case> cases{
      {"letter case", [] { throw OperationalError(kBusy, "Database Is LOCKED"); }, 3},
      {"busy", [] { throw OperationalError(kBusy, "database is busy"); }, 3},
      {"locked table", [] { throw OperationalError(6, "database table is locked"); }, 1},
      {"other message", [] { throw OperationalError(10, "disk I/O error"); }, 1},
      {"other kind", [] { throw IntegrityError(19, "database is busy"); }, 1},
      {"plain error", [] { throw std::runtime_error("database is locked"); }, 1},
      {"wrapped cause decides", [&] { wrapped("statement failed", "database is locked"); }, 3},
      {"wrapper text ignored", [&] { wrapped("database is locked", "disk I/O error"); }, 1},
  };
  for (const auto& c : cases) {
    int runs = 0;
    SqliteConnection conn = engine_.connect();
    try {
      db_.execute_with_retry(
          [&](SqliteConnection&) {
            if (runs++ < 2) c.fail();
            return 0;
          },
          conn);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(runs, c.expected_runs) << c.name;
  }
}

TEST_F(DatabaseConnectionTest, FailedBlockLeavesTableAsItWasAndItsErrorReachesTheCaller) {
  const auto insert = [](SqliteConnection& conn) { conn.execute({"INSERT INTO t (a) VALUES (?1)", {std::string("x")}}); };
  db_.get_write_transaction(insert);
  EXPECT_EQ(rows(), 1);

  // The insert succeeds before the block throws, so a count of 2 afterwards would mean that the
  // transaction was committed.
  EXPECT_THROW(db_.get_write_transaction([&](SqliteConnection& conn) {
    insert(conn);
    throw std::logic_error("block failed");
  }),
               std::logic_error);
  EXPECT_EQ(rows(), 1);

  // The block ends the transaction itself, so the rollback fails too: the block's error
  // still reaches the caller.
  try {
    db_.get_write_transaction([&](SqliteConnection& conn) {
      conn.rollback();
      throw std::logic_error("block failed");
    });
    FAIL();
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "block failed");
  }
  EXPECT_EQ(rows(), 1);
}

TEST_F(DatabaseConnectionTest, HeldWriteLockFailsBeginWithoutRunningTheBlock) {
  SqliteConnection holder = engine_.connect();
  // IMMEDIATE takes the write lock at once, without a write, so the transaction below already
  // fails at its start.
  holder.exec("BEGIN IMMEDIATE");
  bool ran = false;
  try {
    db_.get_write_transaction([&](SqliteConnection&) { ran = true; });
    FAIL();
  } catch (const OperationalError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(clock_.sleeps().empty());  // the BEGIN is not retried
  holder.rollback();
}

TEST_F(DatabaseConnectionTest, ReadConnectionRunsInAutocommitMode) {
  const bool autocommit = db_.get_read_connection([](SqliteConnection& conn) {
    conn.execute({"INSERT INTO t (a) VALUES (?1)", {std::string("y")}});
    // SQLite reports nonzero here when no transaction is open; the insert above has then committed
    // by itself, which is why the row is counted below.
    return sqlite3_get_autocommit(conn.handle()) != 0;
  });
  EXPECT_TRUE(autocommit);
  EXPECT_EQ(rows(), 1);
  // The lambda spells out its int result because a body that only throws would deduce void.
  EXPECT_THROW(db_.get_read_connection([](SqliteConnection&) -> int { throw std::logic_error("read failed"); }),
               std::logic_error);
}

}  // namespace
}  // namespace ai_service::managers
