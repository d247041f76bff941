/*
 * Checks the progress records of FileProgressManager through its public calls, looking both at the
 * copies it returns and at the JSON file it leaves in a temporary folder. The fixture builds one
 * store on that folder with a clock that answers now_, so a test moves time by assigning now_
 * before a call and can then compare exact timestamps. Log output goes to a capture, which tells a
 * final record skipped with a message from one left alone silently. A restart is played by
 * building a second store on the same folder.
 */
#include "ai_service/managers/file_progress_manager.h"

#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service_common::record::Timestamp;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskBase;
using models::FileTaskType;
using models::UuidType;
using testing::file_task;
using testing::path_task;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using ai_service::testing::kOcr;

// Counts from the start of 1970: at_second(100) is saved as 1970-01-01T00:01:40.000000, the text
// the first test expects.
Timestamp at_second(int seconds) { return Timestamp(Timestamp::TimePoint(std::chrono::seconds(seconds))); }

class FileProgressManagerTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::LogCapture log_;
  Timestamp now_ = at_second(100);
  // Has to stay below dir_, log_ and now_: members are built in declaration order and destroyed in
  // reverse, and the store uses the folder and the logger from its constructor on. The clock
  // captures the fixture and reads now_ at each call, so a later assignment to now_ takes effect.
  FileProgressManager store_{dir_.path(), false, log_.logger(), [this] { return now_; }};

  fs::path progress_file() const { return dir_ / "file_progress.json"; }
  // The file must have records, as the optional is dereferenced without a test. Returns a copy
  // because the optional is a temporary that ends with the statement.
  models::FileProgress progress(const std::string& id, FileTaskType kind) const {
    return store_.get_file_progresses(id)->task_progress_map.at(kind);
  }
  // Reads the kinds from the file instead of from memory, in the order the file lists them, so it
  // checks the save and the entry order together.
  std::vector<std::string> saved_kinds(const std::string& id) const {
    const Json saved = Json::parse(read_file(progress_file()));
    std::vector<std::string> kinds;
    for (const auto& [kind, record] : saved["file_progress_mapping"][id]["task_progress_map"].items()) kinds.push_back(kind);
    return kinds;
  }
};

TEST_F(FileProgressManagerTest, FirstSetCreatesTheRecordAndLaterSetsAppend) {
  EXPECT_TRUE(store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task"));
  auto record = progress("/a", kOcr);
  EXPECT_EQ(record.status, FileProgressStatus::IN_PROGRESS);
  EXPECT_EQ(record.start_timestamp, at_second(100));
  EXPECT_EQ(record.last_update_timestamp, at_second(100));
  EXPECT_THAT(record.process_flow, ElementsAre("ocr_task"));
  EXPECT_FALSE(record.index_status.has_value());
  // The whole text is compared, so a change to the key order, the four-space indent or the null
  // written for an unset index status shows up here.
  EXPECT_EQ(read_file(progress_file()), R"({
    "file_progress_mapping": {
        "/a": {
            "task_progress_map": {
                "image_ocr": {
                    "index_status": null,
                    "status": "in_progress",
                    "process_flow": [
                        "ocr_task"
                    ],
                    "start_timestamp": "1970-01-01T00:01:40.000000",
                    "last_update_timestamp": "1970-01-01T00:01:40.000000"
                }
            }
        }
    }
})");

  // A second IN_PROGRESS moves the start from 100 to 200 but keeps the flow and adds to it,
  // because the record was not COMPLETED in between.
  now_ = at_second(200);
  EXPECT_TRUE(store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_index_task"));
  record = progress("/a", kOcr);
  EXPECT_EQ(record.start_timestamp, at_second(200));
  EXPECT_THAT(record.process_flow, ElementsAre("ocr_task", "ocr_index_task"));

  // A non-final record may go anywhere; SUCCESS and an empty flow text leave no trace.
  now_ = at_second(300);
  EXPECT_TRUE(store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::COMPLETED, FileIndexStatus::SUCCESS, ""));
  EXPECT_TRUE(store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::NOT_STARTED));
  record = progress("/a", kOcr);
  EXPECT_EQ(record.status, FileProgressStatus::NOT_STARTED);
  EXPECT_FALSE(record.index_status.has_value());
  // Only IN_PROGRESS stamps the start: COMPLETED and NOT_STARTED at second 300 leave it at 200 and
  // move just the last update.
  EXPECT_EQ(record.start_timestamp, at_second(200));
  EXPECT_EQ(record.last_update_timestamp, at_second(300));
  EXPECT_EQ(record.process_flow.size(), 2u);
}

TEST_F(FileProgressManagerTest, FinalRecordsNeverChange) {
  for (const auto final_status : {FileProgressStatus::FAILED, FileProgressStatus::CANCELLED}) {
    const auto file = path_task("/f", {kOcr});
    // Both rounds use the file /f. Without this the CANCELLED round would meet the FAILED record
    // of the first round and its setup call would be refused.
    store_.delete_all_file_progress();
    now_ = at_second(10);
    store_.set_file_progress(file, final_status, FileIndexStatus::UNSUPPORTED_FORMAT, "first");
    const auto before = ai_service_common::record::to_json(progress("/f", kOcr));
    // The clock moves from 10 to 20 so that a refused call which still stamped the record would
    // make the JSON compared below differ.
    now_ = at_second(20);
    for (const auto status : {FileProgressStatus::NOT_STARTED, FileProgressStatus::IN_PROGRESS, FileProgressStatus::COMPLETED,
                              FileProgressStatus::FAILED, FileProgressStatus::CANCELLED}) {
      EXPECT_FALSE(store_.set_file_progress(file, status, FileIndexStatus::CANCELLED, "later"));
    }
    EXPECT_EQ(ai_service_common::record::to_json(progress("/f", kOcr)), before);
    // The index status is saved as a number, unlike the status, which is saved as text;
    // UNSUPPORTED_FORMAT gives 1.
    EXPECT_EQ(before["index_status"], 1);
  }
}

TEST_F(FileProgressManagerTest, FileTaskNeedsExactlyOneKind) {
  // Too few and too many are both refused: an empty set and a set of two kinds.
  for (const auto& tasks : {models::FileTaskTypeSet{}, models::FileTaskTypeSet{kOcr, FileTaskType::IMAGE_CAPTION}}) {
    try {
      store_.set_file_progress(path_task("/two", tasks), FileProgressStatus::IN_PROGRESS);
      // Reached only when the call returned without throwing. ADD_FAILURE records the failure and
      // lets the loop go on to the next set.
      ADD_FAILURE() << "accepted " << tasks.size() << " kinds";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), StartsWith("Expect only one task type for file /two, got "));
    }
  }
  // The final true forgives records that are already final and nothing else; a file task without a
  // kind still raises.
  EXPECT_THROW(store_.set_files_progress(std::vector{path_task("/two")}, FileProgressStatus::FAILED, std::nullopt, true),
               std::invalid_argument);
}

TEST_F(FileProgressManagerTest, GeneratedFilesAreAlwaysSetAndNeverStored) {
  const auto image = file_task("/cache/doc/img_1.png", UuidType::GENERATED_FILE_PATH, {kOcr});
  EXPECT_TRUE(store_.set_file_progress(image, FileProgressStatus::IN_PROGRESS));
  // True although the file has no records; a file of type PATH in the same state gets false, as
  // the cancelling test shows.
  EXPECT_TRUE(store_.set_file_all_progress(image, FileProgressStatus::CANCELLED));
  // No throw either: ignore_already_failed is left at false, but the setter reports success for
  // generated files, so there is no refusal to raise or to log.
  store_.set_files_progress_by_failure_details({models::FileFailureDetail(image, FileIndexStatus::TASK_LEVEL_FAILED)});
  EXPECT_FALSE(store_.is_file_progress_exists(image.uuid));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(FileProgressManagerTest, CreateIfNotExistsGuardsOnlyTheFileEntry) {
  EXPECT_FALSE(store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS, std::nullopt,
                                        std::nullopt, false));
  EXPECT_FALSE(store_.is_file_progress_exists("/a"));
  store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS);
  // The entry for /a exists by now, so the missing IMAGE_CAPTION record is created even with the
  // flag at false, which makes two records.
  EXPECT_TRUE(store_.set_file_progress(path_task("/a", {FileTaskType::IMAGE_CAPTION}), FileProgressStatus::IN_PROGRESS,
                                       std::nullopt, std::nullopt, false));
  EXPECT_EQ(store_.get_file_progresses("/a")->task_progress_map.size(), 2u);
}

TEST_F(FileProgressManagerTest, CancellingFillsEveryKindAfterTheExistingOnes) {
  const auto cancel = [&](const FileTaskBase& file) {
    return store_.set_file_all_progress(file, FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED, "User cancelled");
  };
  // Cancelling a file that has no records must not bring an entry into being, or files that were
  // never started would show up as cancelled.
  EXPECT_FALSE(cancel(path_task("/none", {kOcr})));
  EXPECT_FALSE(store_.is_file_progress_exists("/none"));

  store_.set_file_progress(path_task("/a", {FileTaskType::PLAIN_TEXT}), FileProgressStatus::IN_PROGRESS, std::nullopt, "plain_text_task");
  // Gives /a one final record beside the running one, so that the cancel below meets both cases
  // and has to pass over this one without failing.
  store_.set_file_progress(path_task("/a", {FileTaskType::DOCUMENT_TEXT}), FileProgressStatus::FAILED,
                           FileIndexStatus::FILE_IS_ENCRYPTED);
  const auto asked = path_task("/a", {FileTaskType::PLAIN_TEXT});
  EXPECT_TRUE(cancel(asked));
  // The call goes through all the kinds, yet the caller's own file task must come back with just
  // the one it had.
  EXPECT_EQ(asked.tasks, models::FileTaskTypeSet{FileTaskType::PLAIN_TEXT});

  // The two kinds set before the cancel come first, in the order they were entered; the other nine
  // follow in declaration order.
  EXPECT_THAT(saved_kinds("/a"),
              ElementsAre("plain_text", "document_text", "image_ocr", "image_caption", "document_image_ocr",
                          "document_image_caption", "transcription", "video_transcription", "video_scene_caption",
                          "face_recognition", "unknown_task_type"));
  const Json saved = Json::parse(read_file(progress_file()))["file_progress_mapping"]["/a"]["task_progress_map"];
  EXPECT_EQ(saved["plain_text"]["process_flow"], Json::parse(R"(["plain_text_task", "User cancelled"])"));
  EXPECT_EQ(saved["document_text"]["status"], "failed");
  // FILE_IS_ENCRYPTED, saved as 10, survives; had the cancel overwritten the record, it would read
  // 2 like the others.
  EXPECT_EQ(saved["document_text"]["index_status"], 10);
  for (const auto& [kind, record] : saved.items()) {
    if (kind == "document_text") continue;
    EXPECT_EQ(record["status"], "cancelled") << kind;
    EXPECT_EQ(record["index_status"], 2) << kind;
    // Only the last step is compared, since plain_text has an earlier one from before the cancel
    // while the newly created records have just this one.
    EXPECT_EQ(record["process_flow"].back(), "User cancelled") << kind;
  }
  // Everything final now: nothing more to cancel.
  EXPECT_FALSE(cancel(asked));
}

TEST_F(FileProgressManagerTest, ManyFilesStopAtAFinalRecordUnlessToldToIgnoreIt) {
  // The final record belongs to the middle file, so /1 has already been set when /2 is refused and
  // there is something to undo.
  store_.set_file_progress(path_task("/2", {kOcr}), FileProgressStatus::FAILED, FileIndexStatus::UNKNOWN_ERROR);
  const std::string before = read_file(progress_file());
  const std::vector files{path_task("/1", {kOcr}), path_task("/2", {kOcr}), path_task("/3", {kOcr})};
  try {
    store_.set_files_progress(files, FileProgressStatus::IN_PROGRESS);
    ADD_FAILURE() << "no error for a failed file";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Failed to set file progress for /2");
  }
  EXPECT_FALSE(store_.is_file_progress_exists("/1"));  // the refused change is undone
  EXPECT_FALSE(store_.is_file_progress_exists("/3"));
  // The file still has its earlier text: the refusal comes before the one save at the end.
  EXPECT_EQ(read_file(progress_file()), before);

  // The same list with ignore_already_failed: /2 is logged once and keeps its UNKNOWN_ERROR, and
  // the loop carries on to /3.
  store_.set_files_progress(files, FileProgressStatus::FAILED, FileIndexStatus::TASK_LEVEL_FAILED, true);
  EXPECT_THAT(log_.messages(LogLevel::INFO), ElementsAre("Set file /2 to failed failed, ignore it"));
  EXPECT_EQ(progress("/1", kOcr).index_status, FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(progress("/3", kOcr).status, FileProgressStatus::FAILED);
  EXPECT_EQ(progress("/2", kOcr).index_status, FileIndexStatus::UNKNOWN_ERROR);
}

// The batch form of set_file_progress: each file as one call would set it (a final record
// left alone and nothing logged), all saved together.
TEST_F(FileProgressManagerTest, EachFileProgressSetsLikeSingleCallsAndSavesThemAll) {
  // A final record inside the batch. Unlike set_files_progress, the batch neither throws nor logs
  // for it; the answer for that file is simply false.
  store_.set_file_progress(path_task("/2", {kOcr}), FileProgressStatus::CANCELLED, FileIndexStatus::CANCELLED);
  store_.set_each_file_progress({path_task("/1", {kOcr}), path_task("/2", {kOcr}), path_task("/3", {kOcr})},
                                FileProgressStatus::COMPLETED, "scheduler_completion");
  EXPECT_EQ(progress("/1", kOcr).status, FileProgressStatus::COMPLETED);
  EXPECT_THAT(progress("/3", kOcr).process_flow, ElementsAre("scheduler_completion"));
  EXPECT_EQ(progress("/2", kOcr).status, FileProgressStatus::CANCELLED);
  EXPECT_TRUE(progress("/2", kOcr).process_flow.empty());
  EXPECT_TRUE(log_.messages(LogLevel::INFO).empty());
  // No clock is passed, so this store would stamp real time; that does not matter, as it is only
  // read. Equal JSON shows that the batch reached the file.
  FileProgressManager reloaded(dir_.path(), false, log_.logger());
  EXPECT_EQ(ai_service_common::record::to_json(reloaded.file_progress_mapping()),
            ai_service_common::record::to_json(store_.file_progress_mapping()));
  // A file task with no kind raises in the batch form just as in a single call.
  EXPECT_THROW(store_.set_each_file_progress({path_task("/4", {})}, FileProgressStatus::COMPLETED, std::nullopt),
               std::invalid_argument);
}

TEST_F(FileProgressManagerTest, FailureDetailsMarkEachFileWithItsOwnStatus) {
  store_.set_files_progress_by_failure_details(
      {models::FileFailureDetail(path_task("/a", {kOcr}), FileIndexStatus::UNSUPPORTED_FORMAT),
       models::FileFailureDetail(path_task("/b", {kOcr}))});
  EXPECT_EQ(progress("/a", kOcr).index_status, FileIndexStatus::UNSUPPORTED_FORMAT);
  // The detail for /b was built without a status, which makes it UNKNOWN_ERROR.
  EXPECT_EQ(progress("/b", kOcr).index_status, FileIndexStatus::UNKNOWN_ERROR);
  // The first call left /a FAILED and therefore final, so marking it again is refused unless told
  // to ignore it.
  EXPECT_THROW(store_.set_files_progress_by_failure_details({models::FileFailureDetail(path_task("/a", {kOcr}))}),
               std::invalid_argument);
  store_.set_files_progress_by_failure_details({models::FileFailureDetail(path_task("/a", {kOcr}))}, true);
  EXPECT_THAT(log_.messages(LogLevel::INFO), ElementsAre("Set file /a to failed failed, ignore it"));
}

TEST_F(FileProgressManagerTest, ReadsAreCopiesInEntryOrderAndDeletesAlwaysSave) {
  // /b goes in before /a so that entry order and alphabetical order differ and the check below can
  // tell them apart.
  store_.set_file_progress(path_task("/b", {kOcr}), FileProgressStatus::IN_PROGRESS);
  store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS);
  auto mapping = store_.file_progress_mapping();
  std::vector<std::string> ids;
  for (const auto& [id, progresses] : mapping) ids.push_back(id);
  EXPECT_THAT(ids, ElementsAre("/b", "/a"));
  // Empties the caller's copy; the store must still hold its one record for /b.
  mapping["/b"].task_progress_map.clear();
  EXPECT_EQ(store_.get_file_progresses("/b")->task_progress_map.size(), 1u);
  EXPECT_FALSE(store_.get_file_progresses("/c").has_value());

  // With the file gone, its return proves that deleting an id without records still writes,
  // although nothing in memory changed.
  fs::remove(progress_file());
  store_.delete_file_progress("/c");
  EXPECT_TRUE(fs::exists(progress_file()));
  store_.delete_file_progress("/b");
  store_.set_file_progress(path_task("/b", {kOcr}), FileProgressStatus::IN_PROGRESS);  // enters again at the end
  ids.clear();
  for (const auto& [id, progresses] : store_.file_progress_mapping()) ids.push_back(id);
  EXPECT_THAT(ids, ElementsAre("/a", "/b"));
  store_.delete_all_file_progress();
  EXPECT_EQ(read_file(progress_file()), "{\n    \"file_progress_mapping\": {}\n}");
}

TEST_F(FileProgressManagerTest, StoredRecordsComeBackAndAnUnreadableFileIsIgnoredOnlyWhenAsked) {
  store_.set_file_progress(path_task("/a", {kOcr}), FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task");
  FileProgressManager reloaded(dir_.path(), false, log_.logger());
  EXPECT_EQ(ai_service_common::record::to_json(reloaded.file_progress_mapping()),
            ai_service_common::record::to_json(store_.file_progress_mapping()));

  // Well-formed JSON that fails on its content: nope is not the name of a task kind. Loading must
  // refuse it just like broken text.
  write_file(progress_file(), R"({"file_progress_mapping": {"/a": {"task_progress_map": {"nope": {}}}}})");
  EXPECT_THROW(FileProgressManager(dir_.path(), false, log_.logger()), ai_service_common::utils::StateFileLoadError);
  // The same file that raised above, now with ignore_load_failed: the store opens with no records
  // at all.
  FileProgressManager ignoring(dir_.path(), true, log_.logger());
  EXPECT_TRUE(ignoring.file_progress_mapping().empty());
}

}  // namespace
}  // namespace ai_service::managers
