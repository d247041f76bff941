/*
 * Runs the pipeline store against real SQLite files in a temporary folder and checks results from
 * two sides: through the store's own methods and through a separate connection that reads the
 * table directly. The fixture builds the store on first use, so a test decides when the schema is
 * created, and it captures log lines because the store answers database failures with a return
 * value and an error line, not an exception. Later tests cover lock contention and threads sharing
 * one store. The last test works without the fixture, on the process-wide instance, which it
 * resets before and after.
 */
#include "ai_service/managers/file_pipeline_manager.h"

#include "ai_service/managers/database_schema.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace ai_service::managers {
namespace {

using namespace std::chrono_literals;
using ai_service::testing::LogCapture;
using ai_service::testing::SettingsSandbox;
using ai_service::testing::TempDir;
using ai_service_common::utils::LogLevel;
using ai_service_common::utils::SqliteConnection;
using models::FilePipeline;
using models::FileTaskType;
using models::PipelineStatus;

// The current UTC time as the database writes it.
std::string utc_now_text() {
  // SQLite's CURRENT_TIMESTAMP is UTC in whole seconds and in this same layout. Its zero-padded
  // fields run from year to second, so comparing two such texts as strings compares their times.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// What a command prints on its standard output.
std::string run(const std::string& command) {
  // With pclose as the deleter, the pipe is closed and the child waited for on return. If popen
  // gives null, the deleter is not run, the loop below is skipped and the result is an empty
  // string.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  // A line longer than 4095 characters arrives in several reads, which the loop joins again.
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

class FilePipelineManagerTest : public ::testing::Test {
 protected:
  std::string db_path() const { return (dir_ / "pipeline.db").string(); }

  // The first call creates the store and with it the schema; later calls return the same object.
  // The null check is not synchronised, so a test that starts threads must call this once before
  // they run.
  FilePipelineManager& store() {
    if (!store_) store_ = std::make_unique<FilePipelineManager>(db_path(), log_.logger());
    return *store_;
  }

  // A connection of the test's own, as another process would open the file.
  SqliteConnection raw() const { return SqliteConnection(db_path(), 5s); }

  // The rows, as the table holds them, ordered by id.
  struct Row {
    // Plain fields stand for the NOT NULL columns and optionals for the three that may be null.
    // Times stay text, so tests can check the stored format itself.
    std::string file_uuid, task, status;
    std::int64_t priority;
    std::string created_at, updated_at;
    std::optional<std::string> error_message, file_type, payload;
  };
  // Each call opens a new connection, so it sees only what has been committed, not a transaction
  // still open elsewhere.
  std::vector<Row> rows() const {
    std::vector<Row> out;
    auto db = raw();
    db.for_each_row({"SELECT file_uuid, task, status, priority, created_at, updated_at, error_message, file_type, "
                     "payload FROM file_pipeline ORDER BY id",
                     {}},
                    [&](auto& r) {
                      // The first six columns are declared NOT NULL, which is why their optionals
                      // can be dereferenced here without a check.
                      out.push_back({*r.column_text(0), *r.column_text(1), *r.column_text(2), r.column_int64(3),
                                     *r.column_text(4), *r.column_text(5), r.column_text(6), r.column_text(7),
                                     r.column_text(8)});
                    });
    return out;
  }

  // Gives every row of `file_uuid` the creation time `created_at`.
  void set_created_at(const std::string& file_uuid, const std::string& created_at) const {
    // One bound value goes to both time columns, so a later write shows up as updated_at moving
    // away from created_at.
    raw().execute({"UPDATE file_pipeline SET created_at = ?1, updated_at = ?1 WHERE file_uuid = ?2",
                   {created_at, file_uuid}});
  }

  // Keeps the order of the rows, so comparing against a list of ids also checks the sorting.
  static std::vector<std::string> uuids(const std::vector<FilePipeline>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.file_uuid);
    return out;
  }

  // Filters by level, so the INFO line about the created schema does not count as an error.
  std::vector<std::string> errors() const { return log_.messages(LogLevel::ERROR); }

  // Members are destroyed in reverse order: the store goes first, while the log it writes to and
  // the folder holding its database file still exist.
  TempDir dir_;
  LogCapture log_;
  std::unique_ptr<FilePipelineManager> store_;
};

TEST_F(FilePipelineManagerTest, CreatesTheTableItsConstraintAndIndexes) {
  store();
  EXPECT_EQ(log_.messages(LogLevel::INFO), std::vector<std::string>{"Database schema initialized successfully"});
  // The sqlite3 command-line tool prints the statements as the database stored them, so line
  // breaks, indentation and index order are all part of the comparison. Without that tool on the
  // path, run() returns an empty string and the check fails.
  EXPECT_EQ(run("sqlite3 '" + db_path() + "' '.schema file_pipeline'"),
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
            ");\n"
            "CREATE INDEX idx_pipeline_status ON file_pipeline (status);\n"
            "CREATE INDEX idx_pipeline_priority_fifo ON file_pipeline (priority DESC, created_at ASC);\n"
            "CREATE INDEX idx_pipeline_file_uuid ON file_pipeline (file_uuid);\n"
            "CREATE INDEX idx_pipeline_file_uuid_task ON file_pipeline (file_uuid, task);\n");

  // A second store over the same file leaves the table as it is.
  store().add_file_task("a", FileTaskType::DOCUMENT_TEXT);
  FilePipelineManager again(db_path(), log_.logger());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(errors().empty());
}

// These inserts bypass the store, so a refusal here comes from the table's own constraints and not
// from the store's code.
TEST_F(FilePipelineManagerTest, TableRulesHoldForRowsWrittenByOthers) {
  store();
  auto db = raw();
  // Both time columns are left out so that their defaults fill them. CURRENT_TIMESTAMP keeps one
  // value within a statement, which is why the two can be expected equal.
  db.execute({"INSERT INTO file_pipeline (file_uuid, task, status, priority) VALUES (?1, ?2, ?3, ?4)",
              {std::string("a"), std::string("image_ocr"), std::string("not_started"), std::int64_t{80}}});
  const auto row = rows().at(0);
  EXPECT_EQ(row.created_at, row.updated_at);
  EXPECT_EQ(row.created_at.size(), 19u);  // YYYY-MM-DD HH:MM:SS
  // A different status and priority do not help: uniqueness covers only file_uuid and task.
  EXPECT_THROW(db.execute({"INSERT INTO file_pipeline (file_uuid, task, status, priority) VALUES (?1, ?2, ?3, ?4)",
                           {std::string("a"), std::string("image_ocr"), std::string("failed"), std::int64_t{1}}}),
               ai_service_common::utils::IntegrityError);
  // Each round replaces one column's value with null; for "priority" the values are b, plain_text,
  // not_started, null, t, t. The pair (b, plain_text) is not in the table, and a refused insert
  // leaves nothing behind, so the null is the sole cause of the error in every round.
  for (const char* column : {"file_uuid", "task", "status", "priority", "created_at", "updated_at"}) {
    std::vector<ai_service_common::utils::SqlValue> values{std::string("b"), std::string("plain_text"),
                                                           std::string("not_started"), std::int64_t{90},
                                                           std::string("t"), std::string("t")};
    const std::vector<std::string> names{"file_uuid", "task", "status", "priority", "created_at", "updated_at"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == column) values[i] = nullptr;
    }
    EXPECT_THROW(db.execute({"INSERT INTO file_pipeline (file_uuid, task, status, priority, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                             values}),
                 ai_service_common::utils::IntegrityError)
        << column;
  }
}

TEST_F(FilePipelineManagerTest, EveryConnectionCarriesThePragmas) {
  store();
  // The journal mode is stored in the database file, but the other three settings belong to a
  // single connection. The test therefore asks one handed out by the store's engine; raw() would
  // not show what the store configures.
  auto conn = store().engine().connect();
  const auto pragma = [&](const std::string& name) {
    std::string value;
    conn.for_each_row({"PRAGMA " + name, {}}, [&](auto& row) { value = *row.column_text(0); });
    return value;
  };
  EXPECT_EQ(pragma("journal_mode"), "wal");
  EXPECT_EQ(pragma("busy_timeout"), "30000");
  EXPECT_EQ(pragma("synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma("wal_autocheckpoint"), "1000");
}

TEST_F(FilePipelineManagerTest, FirstAddWritesAPendingRowWithTheKindsPriority) {
  // The two readings bracket the insert. All three times are cut to whole seconds and often fall
  // in the same one, so the checks below must allow equality.
  const std::string before = utc_now_text();
  EXPECT_TRUE(store().add_file_task("f1", FileTaskType::DOCUMENT_TEXT, "pdf", "{\"k\": 1}"));
  // A second kind for the same file is a new pair and gets its own row instead of updating the
  // first.
  EXPECT_TRUE(store().add_file_task("f1", FileTaskType::FACE_RECOGNITION));
  EXPECT_TRUE(store().add_file_task("f1", FileTaskType::UNKNOWN_TASK_TYPE));
  const std::string after = utc_now_text();
  const auto got = rows();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].file_uuid, "f1");
  EXPECT_EQ(got[0].task, "document_text");
  EXPECT_EQ(got[0].status, "not_started");
  EXPECT_EQ(got[0].priority, 100);
  // One statement sets both times, so a new row starts with them equal even if the clock ticks
  // during the test.
  EXPECT_EQ(got[0].created_at, got[0].updated_at);
  EXPECT_LE(before, got[0].created_at);
  EXPECT_LE(got[0].created_at, after);
  EXPECT_EQ(got[0].error_message, std::nullopt);
  EXPECT_EQ(got[0].file_type, "pdf");
  EXPECT_EQ(got[0].payload, "{\"k\": 1}");
  EXPECT_EQ(got[1].priority, 0);  // a kind without a priority
  EXPECT_EQ(got[2].priority, 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(FilePipelineManagerTest, AddingAgainRefreshesAndRearmsTheRow) {
  store().add_file_task("f1", FileTaskType::DOCUMENT_TEXT, "pdf", "old");
  // Backdating takes the place of a wait. With one-second resolution, an immediate second add
  // could leave updated_at unchanged, and the greater-than check below would fail.
  set_created_at("f1", "2000-01-01 00:00:00");

  // Pending: stays pending; file_type and payload take the new values, null included.
  EXPECT_TRUE(store().add_file_task("f1", FileTaskType::DOCUMENT_TEXT, std::nullopt, "new"));
  auto row = rows().at(0);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(row.status, "not_started");
  EXPECT_EQ(row.file_type, std::nullopt);
  EXPECT_EQ(row.payload, "new");
  EXPECT_EQ(row.created_at, "2000-01-01 00:00:00");
  EXPECT_GT(row.updated_at, "2000-01-01 00:00:00");

  // Ended, completed or failed: pending again, keeping its creation time and message.
  for (const auto status : {PipelineStatus::COMPLETED, PipelineStatus::FAILED}) {
    // This must succeed, since otherwise the next add would meet a row that is still pending and
    // prove nothing about re-arming. The message is given for COMPLETED too, because it is stored
    // whatever the status.
    ASSERT_TRUE(store().update_task_status("f1", FileTaskType::DOCUMENT_TEXT, status, "why"));
    set_created_at("f1", "2000-01-01 00:00:00");
    // The upsert does not list error_message among the columns it changes, so "why" is still there
    // afterwards.
    EXPECT_TRUE(store().add_file_task("f1", FileTaskType::DOCUMENT_TEXT));
    row = rows().at(0);
    EXPECT_EQ(row.status, "not_started");
    EXPECT_EQ(row.error_message, "why");
    EXPECT_EQ(row.created_at, "2000-01-01 00:00:00");
  }
}

TEST_F(FilePipelineManagerTest, PendingRowsComeOnePriorityLevelAtATimeOldestFirst) {
  for (int i = 0; i < 20; ++i) {
    store().add_file_task("p" + std::to_string(i), FileTaskType::PLAIN_TEXT);
    // Creation times run against insertion order: p0 gets second 40 and p19 gets second 21. A
    // query that sorted by id would return p0 first and fail.
    set_created_at("p" + std::to_string(i), fmt::format("2024-01-01 00:00:{:02}", 40 - i));
  }
  for (const char* id : {"d2", "d0", "d1"}) store().add_file_task(id, FileTaskType::DOCUMENT_TEXT);
  set_created_at("d0", "2024-01-01 00:00:00");
  set_created_at("d1", "2024-01-01 00:00:01");
  set_created_at("d2", "2024-01-01 00:00:02");

  const auto top = store().get_not_started_tasks_by_priority(10);
  // Ten rows were asked for and 23 are pending, yet only three come back: lower priorities never
  // fill up the remaining places.
  EXPECT_EQ(uuids(top), (std::vector<std::string>{"d0", "d1", "d2"}));
  EXPECT_EQ(top[0].task, FileTaskType::DOCUMENT_TEXT);
  EXPECT_EQ(top[0].priority, 100);
  EXPECT_EQ(top[0].created_at.to_string(), "2024-01-01T00:00:00.000000");

  // Ended rows of a higher priority do not count; a limit takes the oldest.
  for (const char* id : {"d0", "d1", "d2"}) store().update_task_status(id, FileTaskType::DOCUMENT_TEXT, PipelineStatus::COMPLETED);
  // The limit cuts into the 20 rows of this level: sixteen rows from second 21 to second 36 are
  // p19 down to p4, and the four newest, p3 to p0, are left out.
  const auto next = store().get_not_started_tasks_by_priority(16);
  ASSERT_EQ(next.size(), 16u);
  EXPECT_EQ(next.front().file_uuid, "p19");
  EXPECT_EQ(next.back().file_uuid, "p4");
  EXPECT_TRUE(store().get_not_started_tasks_by_priority(0).empty());
  EXPECT_TRUE(store().get_not_started_tasks_by_priority(-1).empty());

  // A pair re-armed after it completed keeps its place among the oldest.
  store().add_file_task("d1", FileTaskType::DOCUMENT_TEXT);
  store().add_file_task("d9", FileTaskType::DOCUMENT_TEXT);
  // The p rows are still pending but absent here, because d1 and d9 have made 100 the highest
  // pending priority again.
  EXPECT_EQ(uuids(store().get_not_started_tasks_by_priority()), (std::vector<std::string>{"d1", "d9"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(FilePipelineManagerTest, NothingPendingGivesAnEmptyList) {
  // On an empty table the query's max(priority) is null, and a comparison with null matches no
  // row, so this is an ordinary empty result and not an error.
  EXPECT_TRUE(store().get_not_started_tasks_by_priority().empty());
  store().add_file_task("a", FileTaskType::IMAGE_OCR);
  store().update_task_status("a", FileTaskType::IMAGE_OCR, PipelineStatus::FAILED);
  EXPECT_TRUE(store().get_not_started_tasks_by_priority().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(FilePipelineManagerTest, StatusUpdateNeedsARowAndClearsTheMessage) {
  // An update that matches no row answers false without logging, which sets it apart from a
  // database failure, and it does not create the row.
  EXPECT_FALSE(store().update_task_status("none", FileTaskType::IMAGE_OCR, PipelineStatus::COMPLETED));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(errors().empty());

  store().add_file_task("a", FileTaskType::IMAGE_OCR);
  EXPECT_TRUE(store().update_task_status("a", FileTaskType::IMAGE_OCR, PipelineStatus::FAILED, "boom"));
  EXPECT_EQ(rows().at(0).status, "failed");
  EXPECT_EQ(rows().at(0).error_message, "boom");
  // Leaving out the message binds null, which overwrites the stored "boom".
  EXPECT_TRUE(store().update_task_status("a", FileTaskType::IMAGE_OCR, PipelineStatus::COMPLETED));
  EXPECT_EQ(rows().at(0).status, "completed");
  EXPECT_EQ(rows().at(0).error_message, std::nullopt);
}

TEST_F(FilePipelineManagerTest, RowThatDoesNotReadFailsTheWholeRead) {
  store().add_file_task("a", FileTaskType::IMAGE_OCR);
  // The table accepts an unknown kind because task is plain text without a check, so the trouble
  // appears only when the row is read back. Only rows of the highest pending priority are read, so
  // this row has to be at that level.
  raw().execute({"INSERT INTO file_pipeline (file_uuid, task, status, priority) VALUES (?1, ?2, ?3, ?4)",
                 {std::string("b"), std::string("bogus_kind"), std::string("not_started"), std::int64_t{80}}});
  EXPECT_TRUE(store().get_not_started_tasks_by_priority().empty());
  ASSERT_EQ(errors().size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(errors()[0].rfind("Failed to get not started tasks: ", 0), 0u) << errors()[0];
  EXPECT_TRUE(log_.records().back().trace.has_value());
}

TEST_F(FilePipelineManagerTest, UnusableDatabaseIsLoggedAndEveryOperationAnswersFailure) {
  // SQLite can create a missing database file but not a missing folder. The constructor logs this
  // and still yields an object, so the first of the four error lines is its own.
  FilePipelineManager broken((dir_ / "missing" / "pipeline.db").string(), log_.logger());
  EXPECT_FALSE(broken.add_file_task("a", FileTaskType::IMAGE_OCR));
  EXPECT_TRUE(broken.get_not_started_tasks_by_priority().empty());
  EXPECT_FALSE(broken.update_task_status("a", FileTaskType::IMAGE_OCR, PipelineStatus::FAILED));
  const auto lines = errors();
  // Stops the test on a wrong count, since the lines below index up to 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Failed to initialize database schema: unable to open database file");
  EXPECT_EQ(lines[1], "Failed to add file task: unable to open database file");
  EXPECT_EQ(lines[2], "Failed to get not started tasks: unable to open database file");
  EXPECT_EQ(lines[3], "Failed to update task status: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(FilePipelineManagerTest, WriteLockHeldBeyondTheBusyTimeoutFailsTheAdd) {
  // Built before the lock is taken, so its schema setup succeeds and only the add runs into the
  // 100 ms limit.
  FilePipelineManager impatient(db_path(), log_.logger(), ai_service_common::utils::system_clock(), 100ms);
  auto holder = raw();
  // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first
  // write and leave the add unhindered.
  holder.exec("BEGIN IMMEDIATE");
  EXPECT_FALSE(impatient.add_file_task("a", FileTaskType::IMAGE_OCR));
  holder.rollback();
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to add file task: database is locked"});
  EXPECT_TRUE(rows().empty());
}

TEST_F(FilePipelineManagerTest, ConcurrencyWriterWaitsForAnotherConnectionsWriteLock) {
  // The table has to exist before the holder locks the file, because the holder inserts into it.
  store();
  auto holder = raw();
  holder.exec("BEGIN IMMEDIATE");
  holder.execute({"INSERT INTO file_pipeline (file_uuid, task, status, priority) VALUES (?1, ?2, ?3, ?4)",
                  {std::string("held"), std::string("image_ocr"), std::string("not_started"), std::int64_t{80}}});
  // Read before the thread starts, so the measured wait includes the full 300 ms sleep; the bound
  // of 250 ms below leaves some slack.
  const auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    holder.commit();
  });
  EXPECT_TRUE(store().add_file_task("waiting", FileTaskType::DOCUMENT_TEXT));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the checks, since the thread uses the holder by reference and must end before
  // the holder goes out of scope.
  releaser.join();
  EXPECT_GE(waited, 250ms);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(FilePipelineManagerTest, ConcurrencyWritersAndReadersShareTheStore) {
  // Creates the store while there is one thread, as the first call to store() is not synchronised.
  store();
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop changes t while threads are running; the
    // counter is shared by reference and therefore atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (!store().add_file_task(fmt::format("t{}-{}", t, i), FileTaskType::IMAGE_OCR)) ++failures;
        // The returned rows are not examined; a failed read would leave an error line, which the
        // last check catches.
        store().get_not_started_tasks_by_priority(5);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Four threads with ten distinct ids each, from t0-0 to t3-9, give 40 rows if no write is lost.
  EXPECT_EQ(rows().size(), 40u);
  EXPECT_TRUE(errors().empty());
}

TEST(FilePipelineManagerAccessTest, OneStoreOverDatabasePathReadOnce) {
  SettingsSandbox sandbox;
  // Drops an instance that earlier code in this process may have created, so the path is read
  // again from the environment set below.
  FilePipelineManager::reset_instance();
  sandbox.set_env("DATABASE_PATH", "file:pipeline.db?mode=ro");
  auto& first = get_file_pipeline_manager();
  sandbox.set_env("DATABASE_PATH", "other.db");
  EXPECT_EQ(&get_file_pipeline_manager(), &first);
  EXPECT_EQ(first.database_path(), "file:pipeline.db?mode=ro");
  EXPECT_TRUE(first.add_file_task("a", FileTaskType::IMAGE_OCR));
  // Opened as a plain file name in the working folder, not as a read-only URI.
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.work_dir() / "file:pipeline.db?mode=ro"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "other.db"));
  // Runs while the sandbox still exists, so no later test receives a store over its folder. The
  // reference `first` must not be used after this.
  FilePipelineManager::reset_instance();
}

}  // namespace
}  // namespace ai_service::managers
