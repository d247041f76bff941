#include "ai_service/managers/file_data_manager_with_pipeline.h"

#include "ai_service/managers/database_connection_manager.h"
#include "ai_service_common/utils/sqlite_connection.h"
#include "tests/support/file_data_stores_test_base.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::managers {
namespace {

using namespace std::chrono_literals;
using ai_service_common::utils::LogLevel;
using ai_service_common::utils::SqliteConnection;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskBase;
using models::FileTaskType;
using models::FileTaskTypeSet;
using models::PipelineStatus;
using models::UuidType;
using testing::file_task;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using ai_service::testing::kOcr;
constexpr FileTaskType kDocOcr = FileTaskType::DOCUMENT_IMAGE_OCR;
using ai_service::testing::kCaption;
using ai_service::testing::kText;
using ai_service::testing::kPlain;

class FileDataManagerWithPipelineTest : public testing::FileDataStoresTestBase {
 protected:
  FileDataManagerWithPipeline facade() {
    return FileDataManagerWithPipeline(queue_, progress_, pipeline_, log_.logger(), attempts_);
  }

  FileTaskBase content(const std::string& uuid, FileTaskTypeSet kinds) {
    return file_task(uuid, UuidType::KESTROVA_CONTENT_UUID, std::move(kinds));
  }
  void mark(const std::string& uuid, FileTaskType kind, FileProgressStatus status,
            std::optional<FileIndexStatus> index_status = std::nullopt) {
    progress_.set_file_progress(content(uuid, {kind}), status, index_status, "task");
  }

  // "<file> <task>" -> status, for every row.
  std::map<std::string, std::string> row_statuses() const {
    std::map<std::string, std::string> out;
    SqliteConnection db((dir_ / "pipeline.db").string(), 5s);
    db.for_each_row({"SELECT file_uuid, task, status FROM file_pipeline", {}}, [&](auto& r) {
      out[*r.column_text(0) + " " + *r.column_text(1)] = *r.column_text(2);
    });
    return out;
  }

  testing::LogCapture pipeline_log_;
  FilePipelineManager pipeline_{(dir_ / "pipeline.db").string(), pipeline_log_.logger()};
};

TEST(GetFileDataManagerTest, NewFacadeOfTheAskedKindAtEveryCall) {
  const auto& folders = testing::service_folders();
  // The process's pipeline store opens DATABASE_PATH at its first use.
  ::setenv("DATABASE_PATH", (folders.root / "pipeline.db").c_str(), 1);
  const auto plain = get_file_data_manager();
  const auto again = get_file_data_manager(false);
  const auto with_pipeline = get_file_data_manager(true);
  ::unsetenv("DATABASE_PATH");
  EXPECT_NE(plain.get(), again.get());
  EXPECT_EQ(dynamic_cast<FileDataManagerWithPipeline*>(plain.get()), nullptr);
  EXPECT_NE(dynamic_cast<FileDataManagerWithPipeline*>(with_pipeline.get()), nullptr);
}

// One load takes one priority level, groups its rows by file in the order of their first
// row, and changes no row.
TEST_F(FileDataManagerWithPipelineTest, LoadQueuesOneFileTaskPerFileOfTheTopPriority) {
  ASSERT_TRUE(pipeline_.add_file_task("c1", kOcr, "jpg", "p1"));
  ASSERT_TRUE(pipeline_.add_file_task("c1", kDocOcr, "jpg", "p1"));
  ASSERT_TRUE(pipeline_.add_file_task("c2", kCaption, "png"));

  EXPECT_EQ(facade().load_pipeline_tasks_to_queue(16), 1);

  const auto files = facade().get_files_from_queue();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].uuid, "c1");
  EXPECT_EQ(files[0].uuid_type, UuidType::KESTROVA_CONTENT_UUID);
  EXPECT_EQ(files[0].orla_id, std::nullopt);
  EXPECT_EQ(files[0].tasks, (FileTaskTypeSet{kOcr, kDocOcr}));
  EXPECT_EQ(files[0].type, "jpg");
  EXPECT_EQ(files[0].payload, "p1");
  EXPECT_EQ(log_.messages(LogLevel::INFO).size(), 2u);
  EXPECT_THAT(log_.messages(LogLevel::INFO)[0], StartsWith("not_started_task-> uuid: c1, task: "));
  for (const auto& [row, status] : row_statuses()) EXPECT_EQ(status, "not_started") << row;
}

TEST_F(FileDataManagerWithPipelineTest, LoadWithoutRowsOrWithAFullQueueQueuesNothing) {
  EXPECT_EQ(facade().load_pipeline_tasks_to_queue(16), 0);
  EXPECT_TRUE(log_.records().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_.config_path()));

  std::vector<FileTaskBase> full;
  for (int i = 0; i < queue_.max_queue_size(); ++i) full.push_back(content("q" + std::to_string(i), {kOcr}));
  queue_.add_files(full);
  ASSERT_TRUE(pipeline_.add_file_task("c1", kText));
  EXPECT_EQ(facade().load_pipeline_tasks_to_queue(16), 0);
  EXPECT_THAT(log_.messages(LogLevel::WARNING), ElementsAre("Some files may already be queued: FileQueueFullError"));
  EXPECT_EQ(row_statuses().at("c1 document_text"), "not_started");
}

// The settle step of the round's end: after the completion marks, a completed pair gets a
// completed row, a failed pair a failed row, and a cancelled pair keeps its row not_started,
// so that a later load brings its file back.
TEST_F(FileDataManagerWithPipelineTest, RoundEndSettlesRowsFromProgress) {
  for (const auto kind : {kText, kOcr, kPlain, kCaption}) ASSERT_TRUE(pipeline_.add_file_task("c1", kind));
  queue_.add_files(std::vector{content("c1", {kText, kOcr, kPlain, kCaption})});
  mark("c1", kText, FileProgressStatus::IN_PROGRESS);
  mark("c1", kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNSUPPORTED_FORMAT);
  mark("c1", kPlain, FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED);
  // kCaption has no record: the completion marks give it one.

  facade().clean_finished_files(facade().get_files_from_queue());

  EXPECT_EQ(row_statuses(), (std::map<std::string, std::string>{{"c1 document_text", "completed"},
                                                                 {"c1 image_ocr", "failed"},
                                                                 {"c1 plain_text", "not_started"},
                                                                 {"c1 image_caption", "completed"}}));
  EXPECT_THAT(log_.messages(LogLevel::ERROR),
              ElementsAre("update task image_ocr of file c1 to FAILED status in pipeline database"));
  ASSERT_EQ(senders_.deliveries().size(), 1u);  // the failed and the cancelled pair
  EXPECT_EQ(senders_.deliveries()[0].message["files"].size(), 2u);
  EXPECT_TRUE(progress_.file_progress_mapping().empty());
  EXPECT_TRUE(queued_ids().empty());

  EXPECT_EQ(facade().load_pipeline_tasks_to_queue(16), 1);
  EXPECT_EQ(queue_.get_file_tasks("c1"), FileTaskTypeSet{kPlain});
}

// A row scheduled again while its round runs holds newer content than the round worked on:
// the round's outcome does not settle it, and the next round takes it with what was
// scheduled last. Rows the round took and nobody touched settle as usual.
TEST_F(FileDataManagerWithPipelineTest, RowScheduledAgainDuringItsRoundStaysForTheNextRound) {
  ASSERT_TRUE(pipeline_.add_file_task("c1", kText, "pdf", "v1"));
  ASSERT_TRUE(pipeline_.add_file_task("c2", kText, "pdf", "v1"));
  ASSERT_EQ(facade().load_pipeline_tasks_to_queue(16), 2);
  const auto round = facade().get_files_from_queue();

  ASSERT_TRUE(pipeline_.add_file_task("c1", kText, "pdf", "v2"));  // the route, mid-round
  mark("c1", kText, FileProgressStatus::COMPLETED);
  mark("c2", kText, FileProgressStatus::COMPLETED);
  facade().clean_finished_files(round);

  EXPECT_EQ(row_statuses(), (std::map<std::string, std::string>{{"c1 document_text", "not_started"},
                                                                 {"c2 document_text", "completed"}}));
  EXPECT_THAT(pipeline_log_.messages(LogLevel::INFO),
              ::testing::Contains("Task document_text of file c1 was scheduled again while its round ran; it stays "
                                  "not_started"));
  ASSERT_EQ(facade().load_pipeline_tasks_to_queue(16), 1);
  const auto next = facade().get_files_from_queue();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].uuid, "c1");
  EXPECT_EQ(next[0].payload, "v2");

  // The next round's outcome settles it: being scheduled again is forgotten with the take.
  mark("c1", kText, FileProgressStatus::COMPLETED);
  facade().clean_finished_files(next);
  EXPECT_EQ(row_statuses().at("c1 document_text"), "completed");
}

// A row that the round leaves not_started (its pair cancelled) is no longer the round's
// once the round has ended: scheduling it again afterwards is not taken for a change made
// while that round ran, and the row settles from the work that comes next.
TEST_F(FileDataManagerWithPipelineTest, ARowLeftNotStartedIsNoLongerTakenAfterTheRound) {
  ASSERT_TRUE(pipeline_.add_file_task("c1", kPlain));
  ASSERT_EQ(facade().load_pipeline_tasks_to_queue(16), 1);
  mark("c1", kPlain, FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED);
  facade().clean_finished_files(facade().get_files_from_queue());
  ASSERT_EQ(row_statuses().at("c1 plain_text"), "not_started");

  ASSERT_TRUE(pipeline_.add_file_task("c1", kPlain));
  EXPECT_TRUE(pipeline_.settle_task_status("c1", kPlain, PipelineStatus::COMPLETED));
  EXPECT_EQ(row_statuses().at("c1 plain_text"), "completed");
  EXPECT_THAT(pipeline_log_.messages(LogLevel::INFO),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("scheduled again"))));
}

TEST_F(FileDataManagerWithPipelineTest, SettleCountsEveryPairAskedForIncludingThoseWithoutRowOrRecord) {
  ASSERT_TRUE(pipeline_.add_file_task("c1", kText));
  mark("c2", kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  const std::vector files{FileTaskWrapper(content("c1", {kText})), FileTaskWrapper(content("c2", {kOcr, kCaption}))};
  EXPECT_EQ(facade().update_pipeline_status_for_files(files), (std::pair{2, 1}));
  EXPECT_EQ(row_statuses().at("c1 document_text"), "completed");
  EXPECT_THAT(log_.messages(LogLevel::ERROR),
              ElementsAre("No progress info found for task document_text of file c1, assuming success",
                          "update task image_ocr of file c2 to FAILED status in pipeline database",
                          "No progress info found for task image_caption of file c2, assuming success"));
}

// A facade whose progress reads fail from the third one on.
class FailingThirdRead : public FileDataManagerWithPipeline {
 public:
  using FileDataManagerWithPipeline::FileDataManagerWithPipeline;
  std::optional<models::FileProgress> get_task_progress_info(const std::string& file_id, FileTaskType kind) override {
    if (++reads_ == 3) throw std::runtime_error("progress unreadable");
    return FileDataManagerWithPipeline::get_task_progress_info(file_id, kind);
  }

 private:
  int reads_ = 0;
};

TEST_F(FileDataManagerWithPipelineTest, SettleErrorKeepsRowsWrittenAndAnswersZero) {
  for (const auto& id : {"c1", "c2", "c3"}) ASSERT_TRUE(pipeline_.add_file_task(id, kText));
  for (const auto& id : {"c1", "c2", "c3"}) mark(id, kText, FileProgressStatus::COMPLETED);
  FailingThirdRead failing(queue_, progress_, pipeline_, log_.logger(), attempts_);
  const std::vector files{FileTaskWrapper(content("c1", {kText})), FileTaskWrapper(content("c2", {kText})),
                          FileTaskWrapper(content("c3", {kText}))};
  EXPECT_EQ(failing.update_pipeline_status_for_files(files), (std::pair{0, 0}));
  EXPECT_EQ(row_statuses(), (std::map<std::string, std::string>{{"c1 document_text", "completed"},
                                                                 {"c2 document_text", "completed"},
                                                                 {"c3 document_text", "not_started"}}));
  EXPECT_THAT(log_.messages(LogLevel::ERROR),
              ElementsAre(StartsWith("Failed to update pipeline task status: progress unreadable\\n")));
}

// An undelivered report stops the round's end before the rows are settled.
TEST_F(FileDataManagerWithPipelineTest, ReceiverThrowsLeavesRowsProgressAndQueue) {
  ASSERT_TRUE(pipeline_.add_file_task("c1", kText));
  ASSERT_TRUE(pipeline_.add_file_task("c1", kOcr));
  queue_.add_files(std::vector{content("c1", {kText, kOcr})});
  mark("c1", kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNSUPPORTED_FORMAT);
  senders_.before_each_call([] { throw std::runtime_error("receiver down"); });

  facade().clean_finished_files(facade().get_files_from_queue());

  for (const auto& [row, status] : row_statuses()) EXPECT_EQ(status, "not_started") << row;
  EXPECT_THAT(queued_ids(), ElementsAre("c1"));
  EXPECT_TRUE(progress_.is_file_progress_exists("c1"));
  EXPECT_EQ(facade().get_task_progress_info("c1", kText), std::nullopt);
  ASSERT_EQ(log_.messages(LogLevel::ERROR).size(), 1u);
  EXPECT_THAT(log_.messages(LogLevel::ERROR)[0], StartsWith("Failed to clean finished files: receiver down\\n"));
}

}  // namespace
}  // namespace ai_service::managers
