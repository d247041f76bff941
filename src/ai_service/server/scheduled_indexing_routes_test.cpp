/*
 * Posts scheduling requests to the service and then reads the file_pipeline table directly, so a
 * reply is checked against the rows really written. The table and its trigger live in a database
 * that the tests share, so the fixture clears them around each test. Bodies are built by item(),
 * sent by schedule() and their effect is read back by rows().
 */
#include "ai_service/server/file_indexing_routes_fixture.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::server {
namespace {

using ai_service_common::utils::LogLevel;
using models::FileTaskType;

class ScheduledIndexingRouteTest : public FileIndexingRouteTest {
 protected:
  void SetUp() override {
    FileIndexingRouteTest::SetUp();
    auto connection = pipeline().engine().connect();
    // Tests compare the whole table, so it must start empty. A run that ended before TearDown may
    // have left the trigger behind, and it would still refuse the rows of "bad".
    connection.exec("DROP TRIGGER IF EXISTS refuse_bad; DELETE FROM file_pipeline;");
  }
  // The trigger belongs to the database and not to the connection that created it, so it would
  // outlive the test.
  void TearDown() override { pipeline().engine().connect().exec("DROP TRIGGER IF EXISTS refuse_bad;"); }

  static managers::FilePipelineManager& pipeline() { return managers::get_file_pipeline_manager(); }

  // "file_uuid|task|status|priority|file_type|payload" per row, by id.
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto connection = pipeline().engine().connect();
    // Ordering by id makes the result follow insertion, not priority: 100, 80, 90 in the first
    // test.
    connection.for_each_row(
        {"SELECT file_uuid, task, status, priority, file_type, payload FROM file_pipeline ORDER BY id", {}},
        [&](auto& row) {
          out.push_back(row.column_text(0).value_or("") + "|" + row.column_text(1).value_or("") + "|" +
                        row.column_text(2).value_or("") + "|" + std::to_string(row.column_int64(3)) + "|" +
                        row.column_text(4).value_or("") + "|" + row.column_text(5).value_or(""));
        });
    return out;
  }

  static Reply schedule(const Json& files) {
    return send("POST", "/file-indexing/scheduled", Json{{"files", files}}.dump());
  }
  // The payload is derived from the id, "p-c1" for "c1", so a row that got another file's payload
  // shows up in the comparison.
  static Json item(const std::string& id, std::vector<std::string> tasks) {
    return Json{{"id", id}, {"type", "pdf"}, {"payload", "p-" + id}, {"tasks", tasks}};
  }
};

TEST_F(ScheduledIndexingRouteTest, WritesOneRowPerFileAndTaskWithItsPriority) {
  // The repeated document_text makes four writes but three rows: the second write is an upsert of
  // the first one's row and still counts as a success, so 4 of 4 gives 200.
  auto reply = schedule(Json::array({item("c1", {"document_text", "image_ocr", "document_text"}), item("c2", {"plain_text"})}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, success());
  EXPECT_EQ(rows(), (std::vector<std::string>{"c1|document_text|not_started|100|pdf|p-c1",
                                              "c1|image_ocr|not_started|80|pdf|p-c1",
                                              "c2|plain_text|not_started|90|pdf|p-c2"}));
  // The queue is not touched.
  EXPECT_EQ(managers::get_file_queue_manager().size(), 0u);

  // A completed row is scheduled again with the new type and payload.
  ASSERT_TRUE(pipeline().update_task_status("c2", FileTaskType::PLAIN_TEXT, models::PipelineStatus::COMPLETED));
  Json again = item("c2", {"plain_text"});
  again["type"] = "docx";
  EXPECT_EQ(schedule(Json::array({again})).status, 200);
  EXPECT_EQ(rows().back(), "c2|plain_text|not_started|90|docx|p-c2");

  // With no files both counters stay 0, so the check for fewer successes than tasks does not fire
  // and the reply is a success.
  reply = schedule(Json::array());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, success());
}

TEST_F(ScheduledIndexingRouteTest, BodiesThatDoNotValidateWriteNoRow) {
  // In turn: an unknown task name, a missing payload and a null payload. The last has no tasks, so
  // only its status can show the refusal.
  for (const std::string body : {R"({"files": [{"id": "x", "type": "pdf", "payload": "p", "tasks": ["ocr"]}]})",
                                 R"({"files": [{"id": "x", "type": "pdf", "tasks": ["plain_text"]}]})",
                                 R"({"files": [{"id": "x", "type": "pdf", "payload": null, "tasks": []}]})"}) {
    const auto reply = send("POST", "/file-indexing/scheduled", body);
    EXPECT_EQ(reply.status, 422) << body;
  }
  EXPECT_TRUE(rows().empty());
}

TEST_F(ScheduledIndexingRouteTest, RowsThatCannotBeWrittenAreReportedAsAServerError) {
  // The database refuses every row of one file; the rows of the others are written.
  pipeline().engine().connect().exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON file_pipeline WHEN NEW.file_uuid = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  testing::LogCapture log(service_->server().logger().name());
  // Four tasks, one each for ok-1 and ok-2 and two for "bad". Both of the latter fail, and ok-2 is
  // still written because the loop goes on after a failure.
  const auto reply = schedule(Json::array({item("ok-1", {"plain_text"}), item("bad", {"plain_text", "image_ocr"}),
                                           item("ok-2", {"document_text"})}));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, error("Failed to add 2 of 4 tasks to pipeline database", 1000));
  EXPECT_EQ(rows(), (std::vector<std::string>{"ok-1|plain_text|not_started|90|pdf|p-ok-1",
                                              "ok-2|document_text|not_started|100|pdf|p-ok-2"}));
  // Contains allows for other error lines logged while the rows are refused.
  EXPECT_THAT(log.messages(LogLevel::ERROR), ::testing::Contains("Failed to add 2 of 4 tasks to pipeline database"));

  // Nothing written at all is a failure too, not a success.
  EXPECT_EQ(schedule(Json::array({item("bad", {"plain_text"})})).body,
            error("Failed to add 1 of 1 tasks to pipeline database", 1000));
}

}  // namespace
}  // namespace ai_service::server
