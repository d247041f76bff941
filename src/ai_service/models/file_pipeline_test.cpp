/*
 * Checks the priority table and the two ways a FilePipeline is made, from named values and from a
 * database row. The row tests use a fixture that opens a fresh in-memory database, creates the
 * table and turns query results into records through from_row. Errors thrown while a row is read
 * pass through the helper to the test.
 */
#include "ai_service/models/file_pipeline.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>

namespace ai_service::models {
namespace {

using ai_service_common::record::Json;
using ai_service_common::record::Timestamp;
using ai_service_common::record::ValidationError;

TEST(TaskPriorityMapTest, Priorities) {
  using T = FileTaskType;
  EXPECT_EQ(TaskPriorityMap::get_priority(T::DOCUMENT_TEXT), 100);
  EXPECT_EQ(TaskPriorityMap::get_priority(T::PLAIN_TEXT), 90);
  EXPECT_EQ(TaskPriorityMap::get_priority(T::DOCUMENT_IMAGE_OCR), TaskPriorityMap::get_priority(T::IMAGE_OCR));
  EXPECT_EQ(TaskPriorityMap::get_priority(T::VIDEO_SCENE_CAPTION), 50);
  // This kind has no entry and gets the fallback, while UNKNOWN_TASK_TYPE below is listed with 0;
  // the caller sees no difference.
  EXPECT_EQ(TaskPriorityMap::get_priority(T::FACE_RECOGNITION), 0);
  EXPECT_EQ(TaskPriorityMap::get_priority(T::UNKNOWN_TASK_TYPE), 0);
}

TEST(FilePipelineTest, RecordMadeFromNamedValues) {
  // Read before the record is made, so the order before, created_at, updated_at can be checked.
  // The defaults run in the order the members are declared; equal readings are allowed.
  const auto before = Timestamp::now();
  const auto row = ai_service_common::record::from_json<FilePipeline>(
      Json{{"file_uuid", "f"}, {"task", "document_text"}, {"priority", 100}});
  EXPECT_EQ(row.status, PipelineStatus::NOT_STARTED);
  EXPECT_FALSE(row.error_message || row.file_type || row.payload);
  EXPECT_LE(before, row.created_at);
  EXPECT_LE(row.created_at, row.updated_at);

  // The status is valid here; the missing priority alone causes the refusal.
  EXPECT_THROW(ai_service_common::record::from_json<FilePipeline>(
                   Json{{"file_uuid", "f"}, {"task", "document_text"}, {"status", "completed"}}),
               ValidationError);
  EXPECT_EQ(ai_service_common::record::qualified_name(PipelineStatus::FAILED), "PipelineStatus.FAILED");
}

// A real pipeline-shaped table in an in-memory database.
class FilePipelineRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // The in-memory database lives as long as this connection, so each test starts with an empty
    // table.
    db_.reset(raw);
    exec(R"(CREATE TABLE file_pipeline (
              id INTEGER PRIMARY KEY AUTOINCREMENT, file_uuid TEXT NOT NULL, task TEXT NOT NULL,
              status TEXT NOT NULL DEFAULT 'not_started', priority INTEGER NOT NULL,
              created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
              error_message TEXT, file_type TEXT, payload TEXT, UNIQUE(file_uuid, task)))");
  }

  // A failed ASSERT returns from this helper only; the calling test goes on.
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // Every row of `sql`, as records.
  std::vector<FilePipeline> rows(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr), SQLITE_OK);
    // Finalizes the statement even when from_row throws, as the refusal test makes it do. An open
    // statement would keep sqlite3_close from closing the database.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    std::vector<FilePipeline> out;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) out.push_back(FilePipeline::from_row(statement.get()));
    return out;
  }

  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, sqlite3_close};
};

TEST_F(FilePipelineRowTest, RowBecomesRecordByColumnName) {
  exec(R"(INSERT INTO file_pipeline (file_uuid, task, priority, created_at, updated_at, file_type, payload)
          VALUES ('u1', 'document_text', 100, '2024-05-06 07:08:09', '2024-05-06 07:08:10', 'docx',
                  '{"a": [1, 2]}'))");
  // Status and both timestamps are left to the table's defaults, so reading this row also shows
  // that CURRENT_TIMESTAMP text is accepted.
  exec("INSERT INTO file_pipeline (file_uuid, task, priority) VALUES ('u2', 'image_ocr', 80)");
  const auto got = rows("SELECT * FROM file_pipeline ORDER BY id");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].file_uuid, "u1");
  EXPECT_EQ(got[0].task, FileTaskType::DOCUMENT_TEXT);
  EXPECT_EQ(got[0].priority, 100);
  // The database text has a space and whole seconds; the record's own text form has a "T" and six
  // digits of fraction.
  EXPECT_EQ(got[0].created_at.to_string(), "2024-05-06T07:08:09.000000");
  EXPECT_EQ(got[0].updated_at.to_string(), "2024-05-06T07:08:10.000000");
  EXPECT_EQ(got[0].payload, R"({"a": [1, 2]})");
  EXPECT_EQ(got[0].file_type, "docx");
  EXPECT_FALSE(got[0].error_message);
  EXPECT_EQ(got[1].task, FileTaskType::IMAGE_OCR);

  // Columns selected in another order, or only some of them, are matched by name.
  const auto partial = rows("SELECT priority, task, file_uuid FROM file_pipeline WHERE id = 2");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].file_uuid, "u2");
}

TEST_F(FilePipelineRowTest, RowWithAStatusOutsideTheTableIsRefused) {
  // The table has no constraint on status, so the insert succeeds and the refusal comes from
  // reading the record.
  exec("INSERT INTO file_pipeline (file_uuid, task, priority, status) VALUES ('u', 'image_ocr', 80, 'in_progress')");
  EXPECT_THROW(rows("SELECT * FROM file_pipeline"), ValidationError);
  // The absent status would take its default; priority has none.
  EXPECT_THROW(rows("SELECT file_uuid, task FROM file_pipeline"), ValidationError) << "priority is required";
}

}  // namespace
}  // namespace ai_service::models
