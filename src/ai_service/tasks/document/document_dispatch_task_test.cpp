/*
 * Runs the OCR and caption dispatchers against parsed documents written to a sandbox and checks
 * the records they produce. A test picks a frontend, writes documents with parsed() or leaves them
 * out on purpose, calls dispatch(), and compares the records as text lines from describe(). The
 * cases cover batch size, the types per frontend, failing documents, equal paths and cancelled
 * files. File progress is shared through one manager, so the fixture clears it around each test.
 */
#include "ai_service/tasks/document/document_dispatch_image_caption_task.h"
#include "ai_service/tasks/document/document_dispatch_image_ocr_task.h"

#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders_sandbox.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::document {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::TaskType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

class DocumentDispatchTest : public ::testing::Test {
 protected:
  // Cleared before as well as after, so that progress left by other tests in the process, such as
  // a CANCELLED entry, cannot change which files a run handles.
  void SetUp() override { managers::get_file_progress_manager().delete_all_file_progress(); }
  void TearDown() override { managers::get_file_progress_manager().delete_all_file_progress(); }

  static models::FileTaskBase document(const std::string& uuid, models::FileTaskType kind) {
    return ai_service::testing::file_task(uuid, models::UuidType::QUORVA_UUID, {kind}, "orla1");
  }
  // Writes the parsed document of `file` with image blocks of `images` (paths) and one text.
  static void parsed(const models::FileTaskBase& file, const std::vector<std::string>& images) {
    // The text block comes first in every document, so each test also shows that blocks other than
    // images are passed over, and an empty `images` still gives a valid document.
    Json blocks = Json::array({{{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "text"}, {"text", "t"}}});
    for (const auto& image : images) {
      blocks.push_back({{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "image"}, {"image_path", image}});
    }
    const auto path = DocumentBaseTask::task_class().get_result_path(managers::FileTaskWrapper(file));
    // No parse has run in the sandbox, so the result folder may not exist yet.
    fs::create_directories(path.parent_path());
    ai_service::testing::write_file(path, Json{{"index_content_type", "document"}, {"blocks", blocks}}.dump());
  }
  static std::vector<std::string> images(int count, const std::string& prefix = "/imgs/i") {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(fmt::format("{}{}.png", prefix, i));
    return out;
  }
  // "<type>: <uuid> <uuid> ..." per follow-up record.
  static std::vector<std::string> describe(const std::vector<models::TaskInfo>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
      std::string line = std::string(models::to_string(record.task_type)) + ":";
      for (const auto& file : record.files) {
        // Checked here for all tests: a generated entry is identified by its image path alone and
        // inherits neither the task kinds nor the orla id of the document it came from.
        EXPECT_EQ(file.uuid_type, models::UuidType::GENERATED_FILE_PATH);
        EXPECT_TRUE(file.tasks.empty());
        EXPECT_FALSE(file.orla_id.has_value());
        line += " " + file.uuid;
      }
      out.push_back(line);
    }
    return out;
  }

  struct Outcome {
    bool ran;
    models::TaskResult result;
    std::vector<models::TaskInfo> records;
  };
  // Runs a fresh task over `files` and collects its follow-up records. The type is taken from the
  // descriptor of `Task`, so one helper serves both dispatchers. `info` is passed by reference and
  // has to outlive the task.
  template <class Task>
  Outcome dispatch(const std::vector<models::FileTaskBase>& files) {
    models::TaskInfo info;
    info.task_type = Task::task_class().get_task_type().value();
    for (const auto& file : files) info.files.insert(file);
    Task task(info);
    Outcome outcome;
    outcome.ran = task.run();
    // Read after run(), since the list is filled only at the end of a run.
    outcome.records = task.get_new_subtasks();
    return outcome;
  }

  // Takes effect for the dispatch calls that follow, so call it before dispatch().
  void frontend(const std::string& name) { folders_.settings().set_env("SERVICE_FRONTEND", name); }

  // As a member it is built before SetUp and destroyed after TearDown, so the sandbox is in place
  // for the whole test, including the progress clean-up.
  ai_service::testing::ServiceFoldersSandbox folders_;
};

// Ten images split into i0 to i3, i4 to i7 and i8 to i9. QUORVA doubles the three records to six
// by adding the convert type; the other frontends tried here get one type.
TEST_F(DocumentDispatchTest, TenImagesAreBatchedFourFourTwoPerFrontend) {
  const auto file = document("doc-ten", models::FileTaskType::DOCUMENT_IMAGE_OCR);
  parsed(file, images(10));
  const std::vector<std::string> ocr = {"ocr_task: /imgs/i0.png /imgs/i1.png /imgs/i2.png /imgs/i3.png",
                                        "ocr_task: /imgs/i4.png /imgs/i5.png /imgs/i6.png /imgs/i7.png",
                                        "ocr_task: /imgs/i8.png /imgs/i9.png"};
  for (const std::string name : {"Tessel", "Ondrel"}) {
    SCOPED_TRACE(name);
    frontend(name);
    const auto outcome = dispatch<DocumentDispatchImageOcrTask>({file});
    EXPECT_TRUE(outcome.ran);
    EXPECT_EQ(describe(outcome.records), ocr);
  }
  frontend("Quorva");
  auto quorva = describe(dispatch<DocumentDispatchImageOcrTask>({file}).records);
  std::vector<std::string> expected = ocr;
  // Swaps the type and keeps the rest, including the space after the colon: "ocr_task:
  // /imgs/i8.png /imgs/i9.png" becomes "image_convert_task: /imgs/i8.png /imgs/i9.png".
  for (const auto& line : ocr) expected.push_back("image_convert_task:" + line.substr(line.find(':') + 1));
  // Compared without order, so the test does not depend on which of the two types is batched
  // first.
  EXPECT_THAT(quorva, ::testing::UnorderedElementsAreArray(expected));

  frontend("Rovozo");
  const auto captions = dispatch<DocumentDispatchImageCaptionTask>({file});
  ASSERT_EQ(captions.records.size(), 3u);
  for (const auto& record : captions.records) EXPECT_EQ(record.task_type, TaskType::IMAGE_CAPTION_TASK);
}

TEST_F(DocumentDispatchTest, ADocumentWithoutParsedDocumentFailsAloneAndTheNextIsDispatched) {
  frontend("Tessel");
  const auto missing = document("doc-missing", models::FileTaskType::DOCUMENT_IMAGE_OCR);
  const auto second = document("doc-second", models::FileTaskType::DOCUMENT_IMAGE_OCR);
  // Equal image paths stay two entries; a missing image file is never looked at.
  parsed(second, {"/imgs/x.png", "/imgs/x.png", "/nowhere/y.png"});
  // Must exist before the dispatch to catch the error line the run writes.
  ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());

  const auto outcome = dispatch<DocumentDispatchImageOcrTask>({missing, second});

  EXPECT_TRUE(outcome.ran);
  // Three image blocks fit into one batch, and the record's files hold equal entries once, so
  // x.png shows up a single time.
  EXPECT_THAT(describe(outcome.records), ElementsAre("ocr_task: /imgs/x.png /nowhere/y.png"));
  const auto errors = log.messages(LogLevel::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  const auto path = DocumentBaseTask::task_class().get_result_path(managers::FileTaskWrapper(missing));
  // Only the start is compared, because the trace after the newline varies.
  EXPECT_THAT(errors[0], StartsWith("Failed to process document: File " + path.string() + " does not exist.\n"));
  const auto progress = managers::get_file_progress_manager().get_file_progresses(missing.uuid);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->task_progress_map.at(models::FileTaskType::DOCUMENT_IMAGE_OCR).index_status,
            FileIndexStatus::UNKNOWN_ERROR);
}

// Shows that batches are cut before equal paths collapse. The list a, b, a, c, a splits into a, b,
// a, c and a; the first record then shows a, b, c. Removing duplicates first would leave three
// paths and a single record.
TEST_F(DocumentDispatchTest, EqualImagePathsAreTwoEntriesOfTheList) {
  frontend("Tessel");
  const auto file = document("doc-equal", models::FileTaskType::DOCUMENT_IMAGE_OCR);
  // Five entries: the fifth, equal to the first, falls into the second batch.
  parsed(file, {"/imgs/a.png", "/imgs/b.png", "/imgs/a.png", "/imgs/c.png", "/imgs/a.png"});

  const auto outcome = dispatch<DocumentDispatchImageOcrTask>({file});

  EXPECT_THAT(describe(outcome.records),
              ElementsAre("ocr_task: /imgs/a.png /imgs/b.png /imgs/c.png", "ocr_task: /imgs/a.png"));
}

TEST_F(DocumentDispatchTest, NoImageBlockAndACancelledDocumentGiveNoRecordAndNoFailure) {
  frontend("Tessel");
  const auto plain = document("doc-plain", models::FileTaskType::DOCUMENT_IMAGE_CAPTION);
  parsed(plain, {});
  const auto cancelled = document("doc-cancelled", models::FileTaskType::DOCUMENT_IMAGE_CAPTION);
  // Never parsed: reading it would fail it.
  managers::get_file_progress_manager().set_file_progress(cancelled, models::FileProgressStatus::CANCELLED,
                                                          FileIndexStatus::CANCELLED);
  ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());

  const auto outcome = dispatch<DocumentDispatchImageCaptionTask>({plain, cancelled});

  EXPECT_TRUE(outcome.ran);
  // Holds for two reasons: the plain document has only its text block, and the cancelled one is
  // never read. Reading it would also have logged an error, which the next check rules out.
  EXPECT_THAT(outcome.records, IsEmpty());
  EXPECT_THAT(log.messages(LogLevel::ERROR), IsEmpty());
  EXPECT_THAT(log.messages(LogLevel::WARNING), IsEmpty());
  // The run must leave the cancelled status as it was, not overwrite it with a result of its own.
  EXPECT_EQ(managers::get_file_progress_manager()
                .get_file_progresses(cancelled.uuid)
                ->task_progress_map.at(models::FileTaskType::DOCUMENT_IMAGE_CAPTION)
                .status,
            models::FileProgressStatus::CANCELLED);
}

}  // namespace
}  // namespace ai_service::tasks::document
