#include "ai_service/managers/file_data_manager.h"

#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/models/index_data.h"
#include "ai_service_common/record/record.h"
#include "tests/support/file_data_stores_test_base.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::managers {
namespace {

using ai_service_common::record::Json;
using ai_service_common::record::to_json;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskBase;
using models::FileTaskType;
using models::IndexData;
using models::IndexDataList;
using models::UuidType;
using testing::file_task;
using testing::path_task;
using testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using ai_service::testing::kOcr;
using ai_service::testing::kCaption;
using ai_service::testing::kText;
using ai_service::testing::kPlain;

IndexData report_record(std::string id, std::int64_t sync_id, FileIndexStatus status, FileTaskType kind) {
  IndexData data;
  data.permanent_id = std::move(id);
  data.indexed_sync_id = sync_id;
  data.status = status;
  data.file_task_type = kind;
  return data;
}

class FileDataManagerTest : public testing::FileDataStoresTestBase {
 protected:
  FileDataManager facade() { return FileDataManager(queue_, progress_, log_.logger(), attempts_); }

  void queue(const std::vector<FileTaskBase>& files) { queue_.add_files(files); }

  // Marks one (file, kind) pair as a task would.
  void mark(const FileTaskBase& file, FileTaskType kind, FileProgressStatus status,
            std::optional<FileIndexStatus> index_status = std::nullopt) {
    FileTaskBase one = file;
    one.tasks = {kind};
    progress_.set_file_progress(one, status, index_status, "task");
  }

  std::optional<FileProgressStatus> status_of(const std::string& id, FileTaskType kind) {
    const auto record = facade().get_task_progress_info(id, kind);
    return record ? std::optional(record->status) : std::nullopt;
  }

  // What the queue and the progress store hold on disk.
  std::string stored() const { return read_file(queue_.config_path()) + "\n" + stored_progress(); }
  std::string stored_progress() const {
    return std::filesystem::exists(progress_.config_path()) ? read_file(progress_.config_path()) : "-";
  }
  // The queued files with their kinds.
  std::vector<std::pair<std::string, models::FileTaskTypeSet>> queued() const {
    std::vector<std::pair<std::string, models::FileTaskTypeSet>> out;
    for (const auto& file : queue_.get_files()) out.emplace_back(file.uuid, file.tasks);
    return out;
  }

  std::vector<std::string> errors() const { return log_.messages(LogLevel::ERROR); }
};

TEST_F(FileDataManagerTest, QueueLimitTakesTheHeadOnlyWhenPositive) {
  for (int i = 0; i < 5; ++i) queue({path_task("/f" + std::to_string(i), {kOcr})});
  for (const std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                                   std::optional<std::int64_t>{-3}, std::optional<std::int64_t>{9}}) {
    EXPECT_EQ(facade().get_files_from_queue(limit).size(), 5u);
  }
  const auto head = facade().get_files_from_queue(2);
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[0].uuid, "/f0");
  EXPECT_EQ(head[1].uuid, "/f1");
}

TEST_F(FileDataManagerTest, RefusedAddIsAWarningAndFalse) {
  queue({path_task("/a", {kOcr})});
  EXPECT_TRUE(facade().add_files_to_queue({FileTaskWrapper(path_task("/b", {kOcr}))}));
  EXPECT_FALSE(facade().add_files_to_queue({FileTaskWrapper(path_task("/a", {kOcr}))}));
  EXPECT_THAT(log_.messages(LogLevel::WARNING),
              ElementsAre("Some files may already be queued: FileAlreadyQueuedError"));
}

// The round's end: reports first (one post per orla_id, in order of first appearance), then
// the completion marks, then the wipe of all progress, then the round's files leave the queue.
TEST_F(FileDataManagerTest, EndOfRoundReportsThenMarksThenClears) {
  const auto a = file_task("qa", UuidType::QUORVA_UUID, {kOcr, kCaption}, "A");
  const auto b = path_task("/docs/b.pdf", {kText});
  const auto c = file_task("qc", UuidType::QUORVA_UUID, {kPlain}, "A");
  const auto d = path_task("/docs/d.pdf", {kText});
  queue({a, b, c, d});
  source_.answer("qa", {"/nimbar/a.jpg", 7});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNSUPPORTED_FORMAT);
  mark(a, kCaption, FileProgressStatus::IN_PROGRESS);
  mark(b, kText, FileProgressStatus::FAILED, FileIndexStatus::TASK_LEVEL_FAILED);
  mark(c, kPlain, FileProgressStatus::FAILED, FileIndexStatus::API_GET_FILE_INFO_FAILED);
  // d has no progress record at all: its kind is marked completed all the same.

  // What the progress store holds when each report is delivered.
  std::vector<std::optional<FileProgressStatus>> caption_at_delivery;
  senders_.before_each_call([&] { caption_at_delivery.push_back(status_of("qa", kCaption)); });

  const auto round = facade().get_files_from_queue();
  facade().clean_finished_files(round);

  const auto deliveries = senders_.deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].orla_id, "A");
  EXPECT_EQ(deliveries[0].message,
            to_json(IndexDataList{{report_record("qa", 7, FileIndexStatus::UNSUPPORTED_FORMAT, kOcr),
                                   report_record("qc", 0, FileIndexStatus::API_GET_FILE_INFO_FAILED, kPlain)}}));
  EXPECT_EQ(deliveries[1].orla_id, std::nullopt);
  EXPECT_EQ(deliveries[1].message,
            to_json(IndexDataList{{report_record("/docs/b.pdf", 0, FileIndexStatus::TASK_LEVEL_FAILED, kText)}}));
  EXPECT_EQ(source_.calls("qc"), 0);  // a file whose information failed is not asked again

  // Both reports went out before any pair was marked completed.
  EXPECT_THAT(caption_at_delivery, ElementsAre(FileProgressStatus::IN_PROGRESS, FileProgressStatus::IN_PROGRESS));
  EXPECT_THAT(log_.messages(LogLevel::INFO),
              ElementsAre("Post 2 failed files to database.", "Post 1 failed files to database.",
                          "Updated 2 tasks to COMPLETED status in file progress"));
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(facade().collect_failed_files().empty());
  EXPECT_TRUE(progress_.file_progress_mapping().empty());
  EXPECT_TRUE(queued_ids().empty());
}

TEST_F(FileDataManagerTest, CompletionMarksSkipFailedPairsAndCarryTheFlow) {
  const auto a = path_task("/a", {kOcr, kCaption});
  queue({a});
  mark(a, kOcr, FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED);
  facade().update_file_completion_status(facade().get_files_from_queue());
  EXPECT_EQ(status_of("/a", kOcr), FileProgressStatus::CANCELLED);
  const auto caption = facade().get_task_progress_info("/a", kCaption);
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->status, FileProgressStatus::COMPLETED);
  EXPECT_THAT(caption->process_flow, ElementsAre("scheduler_completion"));
  EXPECT_EQ(facade().get_task_progress_info("/a", kText), std::nullopt);
  EXPECT_EQ(facade().get_task_progress_info("/none", kOcr), std::nullopt);
}

TEST_F(FileDataManagerTest, EmptyRoundTouchesNothing) {
  const auto a = path_task("/a", {kOcr});
  queue({a});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  const auto before = stored();
  facade().clean_finished_files({});
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(senders_.deliveries().empty());
  EXPECT_TRUE(log_.records().empty());
}

// A file cancelled over HTTP is off the queue: its pairs are logged, not reported, and the
// round's other failures still go out.
TEST_F(FileDataManagerTest, FailedPairOfAFileNoLongerQueuedIsLoggedNotReported) {
  const auto a = path_task("/a", {kOcr});
  const auto b = path_task("/b", {kOcr});
  queue({a, b});
  const auto round = facade().get_files_from_queue();
  mark(a, kOcr, FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED);
  queue_.delete_file("/a");
  mark(b, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  facade().clean_finished_files(round);
  EXPECT_THAT(errors(), ElementsAre("File /a not found in file queue."));
  ASSERT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(senders_.deliveries()[0].message,
            to_json(IndexDataList{{report_record("/b", 0, FileIndexStatus::UNKNOWN_ERROR, kOcr)}}));
  EXPECT_TRUE(queued_ids().empty());
}

// A final record without an index status (FAILED set with SUCCESS) is still reported as a
// failure, never as a success.
TEST_F(FileDataManagerTest, FinalRecordWithoutIndexStatusIsReportedAsAFailure) {
  const auto a = path_task("/a", {kOcr, kCaption});
  queue({a});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::SUCCESS);
  mark(a, kCaption, FileProgressStatus::CANCELLED);
  facade().clean_finished_files(facade().get_files_from_queue());
  ASSERT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(senders_.deliveries()[0].message,
            to_json(IndexDataList{{report_record("/a", 0, FileIndexStatus::UNKNOWN_ERROR, kOcr),
                                   report_record("/a", 0, FileIndexStatus::CANCELLED, kCaption)}}));
}

// A report that does not go through ends the clean-up before any mark: the next round finds
// the same files and the same progress.
TEST_F(FileDataManagerTest, ReceiverThrowsLeavesProgressAndQueueUnchanged) {
  const auto a = path_task("/a", {kOcr, kCaption});
  queue({a, path_task("/b", {kText})});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNSUPPORTED_FORMAT);
  mark(a, kCaption, FileProgressStatus::IN_PROGRESS);
  const auto progress_before = stored_progress();
  const auto queued_before = queued();
  senders_.before_each_call([] { throw std::runtime_error("receiver down"); });

  facade().clean_finished_files(facade().get_files_from_queue());

  // The queue may keep the path and sync id it resolved for the report; nothing else moves.
  EXPECT_EQ(stored_progress(), progress_before);
  EXPECT_EQ(queued(), queued_before);
  EXPECT_EQ(status_of("/a", kCaption), FileProgressStatus::IN_PROGRESS);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_THAT(errors()[0], StartsWith("Failed to clean finished files: receiver down\n"));
  EXPECT_EQ(attempts_.failures({"/a", kOcr}), 1);
}

// A report that keeps failing is given up after three clean-ups in a row, and the round's
// end then goes on; a passing outage is retried and its streak forgotten once it goes out.
TEST_F(FileDataManagerTest, UndeliverableReportIsDroppedAfterThreeConsecutiveFailures) {
  const auto a = path_task("/a", {kOcr});
  queue({a});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  senders_.before_each_call([] { throw std::runtime_error("receiver down"); });
  for (int round = 1; round <= 2; ++round) {
    facade().clean_finished_files(facade().get_files_from_queue());
    EXPECT_THAT(queued_ids(), ElementsAre("/a")) << round;
    EXPECT_EQ(status_of("/a", kOcr), FileProgressStatus::FAILED) << round;
  }
  facade().clean_finished_files(facade().get_files_from_queue());
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(progress_.file_progress_mapping().empty());
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "Dropped the failure report for orla_id None (failed 3 times in a row): receiver down. "
            "Pairs not reported: (/a, image_ocr)");
}

TEST_F(FileDataManagerTest, ReportThatGoesThroughEndsTheStreak) {
  const auto a = path_task("/a", {kOcr});
  queue({a});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  senders_.before_each_call([] { throw std::runtime_error("receiver down"); });
  facade().clean_finished_files(facade().get_files_from_queue());
  facade().clean_finished_files(facade().get_files_from_queue());
  EXPECT_EQ(attempts_.failures({"/a", kOcr}), 2);
  senders_.before_each_call({});
  facade().clean_finished_files(facade().get_files_from_queue());
  EXPECT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(attempts_.failures({"/a", kOcr}), 0);
  EXPECT_TRUE(queued_ids().empty());
}

// A refusal that no retry can change (a logic error) drops the report at once; the other
// orla_ids' reports still go out and the round ends normally.
TEST_F(FileDataManagerTest, RefusalThatCannotPassIsDroppedAtOnce) {
  const auto a = file_task("/a", UuidType::PATH, {kOcr}, "A");
  const auto b = file_task("/b", UuidType::PATH, {kOcr}, "B");
  queue({a, b});
  mark(a, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  mark(b, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  int calls = 0;
  senders_.before_each_call([&] {
    if (++calls == 1) throw std::invalid_argument("Unsupported service_frontend: Quorva");
  });
  facade().clean_finished_files(facade().get_files_from_queue());
  ASSERT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(senders_.deliveries()[0].orla_id, "B");
  EXPECT_THAT(errors(), ElementsAre("Dropped the failure report for orla_id A (refused): Unsupported "
                                    "service_frontend: Quorva. Pairs not reported: (/a, image_ocr)"));
  EXPECT_TRUE(queued_ids().empty());
}

// The same rules hold for a record that cannot be built: a file whose sync id can never be
// had is dropped at once, a desktop client that does not answer is retried.
TEST_F(FileDataManagerTest, RecordThatCannotBeBuiltFollowsTheSameRules) {
  const auto tessel = file_task("t1", UuidType::TESSEL_UUID, {kOcr});
  const auto quorva = file_task("q1", UuidType::QUORVA_UUID, {kOcr});
  queue({tessel, quorva});
  mark(tessel, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  mark(quorva, kOcr, FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);

  facade().clean_finished_files(facade().get_files_from_queue());  // the desktop client is down
  EXPECT_THAT(errors(), ElementsAre("Dropped the failure report for orla_id None (refused): Not implemented yet. "
                                    "Pairs not reported: (t1, image_ocr)",
                                    StartsWith("Failed to clean finished files: Failed to get file data for q1")));
  EXPECT_THAT(queued_ids(), ElementsAre("t1", "q1"));
  EXPECT_TRUE(senders_.deliveries().empty());

  source_.answer("q1", {"/nimbar/q1", 5});
  facade().clean_finished_files(facade().get_files_from_queue());
  ASSERT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(senders_.deliveries()[0].message,
            to_json(IndexDataList{{report_record("q1", 5, FileIndexStatus::UNKNOWN_ERROR, kOcr)}}));
  EXPECT_TRUE(queued_ids().empty());
}

// A task that fails as a whole, or reports a failed file, with several kinds or none: every
// kind is marked (none as unknown_task_type), reported, and never marked completed.
TEST_F(FileDataManagerTest, FailuresOfFilesWithSeveralKindsOrNoneAreMarkedKindByKind) {
  const auto both = path_task("/both", {kOcr, kCaption});
  const auto none = path_task("/none", {});
  const auto detailed = path_task("/detailed", {kText, kPlain});
  queue({both, none, detailed});

  facade().set_files_progress(std::vector{FileTaskWrapper(both), FileTaskWrapper(none)}, FileProgressStatus::FAILED,
                              FileIndexStatus::TASK_LEVEL_FAILED);
  facade().set_files_progress_by_failure_details({{detailed, FileIndexStatus::UNSUPPORTED_FORMAT}});

  EXPECT_THAT(facade().collect_failed_files(),
              ElementsAre(FailedFile{"/both", kOcr}, FailedFile{"/both", kCaption},
                          FailedFile{"/none", FileTaskType::UNKNOWN_TASK_TYPE}, FailedFile{"/detailed", kText},
                          FailedFile{"/detailed", kPlain}));

  facade().clean_finished_files(facade().get_files_from_queue());
  ASSERT_EQ(senders_.deliveries().size(), 1u);
  EXPECT_EQ(senders_.deliveries()[0].message,
            to_json(IndexDataList{{report_record("/both", 0, FileIndexStatus::TASK_LEVEL_FAILED, kOcr),
                                   report_record("/both", 0, FileIndexStatus::TASK_LEVEL_FAILED, kCaption),
                                   report_record("/none", 0, FileIndexStatus::TASK_LEVEL_FAILED,
                                                 FileTaskType::UNKNOWN_TASK_TYPE),
                                   report_record("/detailed", 0, FileIndexStatus::UNSUPPORTED_FORMAT, kText),
                                   report_record("/detailed", 0, FileIndexStatus::UNSUPPORTED_FORMAT, kPlain)}}));
  EXPECT_THAT(log_.messages(LogLevel::INFO), ElementsAre("Post 5 failed files to database."));
  EXPECT_TRUE(queued_ids().empty());
}

// A kind queued for a file while its round runs is answered "queued"; the round's end takes
// off only the kinds the round worked on, so that kind waits for the next round. So does a
// file cancelled and queued again with the same kinds while its round ran.
TEST_F(FileDataManagerTest, KindsQueuedDuringTheRoundStayQueued) {
  queue({path_task("/a", {kOcr}), path_task("/b", {kOcr}), path_task("/empty", {}), path_task("/again", {kOcr})});
  const auto round = facade().get_files_from_queue();
  queue({path_task("/a", {kCaption}), path_task("/late", {kText})});
  queue_.delete_file("/again");
  queue({path_task("/again", {kOcr})});

  facade().clean_finished_files(round);

  EXPECT_THAT(queued_ids(), ElementsAre("/a", "/late", "/again"));
  EXPECT_EQ(queue_.get_file_tasks("/again"), models::FileTaskTypeSet{kOcr});
  EXPECT_EQ(queue_.get_file_tasks("/a"), models::FileTaskTypeSet{kCaption});
  const auto next = facade().get_files_from_queue();
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].tasks, models::FileTaskTypeSet{kCaption});
  EXPECT_THAT(read_file(queue_.config_path()), Not(HasSubstr("\"/b\"")));
}

}  // namespace
}  // namespace ai_service::managers
