/*
 * Runs the dispatch stage on small file sets and compares the records and failures it returns with
 * expected lists, both rendered as short strings so that order, kinds and statuses show in one
 * line each. The tests share one path: set the frontend and the task switches, queue the files so
 * that their paths resolve, put them in one record, run the task, then read its new records and
 * failures. Frontend, switches, file queue and file progress outlive a single dispatch, so tests
 * reset them between cases. Some tests call the inner steps directly, and one goes through the
 * public run to see what reaches the progress store.
 */
#include "ai_service/tasks/dispatch/dispatch_task.h"

#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service/config/task_config.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/task_config_switches.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::tasks::dispatch {
namespace {

using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileTaskType;
using models::TaskType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Opens the operations a derived dispatcher may call.
class OpenDispatch : public DispatchTask {
 public:
  using DispatchTask::_filter_tasks_by_config;
  using DispatchTask::_get_task_map;
  using DispatchTask::_handle_files;
  using DispatchTask::_run;
  using DispatchTask::DispatchTask;
};

using ai_service::testing::all_task_switches_on;

// "<stage> <file name>(<kind>)" per file of each record, in record order.
std::vector<std::string> describe(const std::vector<models::TaskInfo>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    std::string files;
    for (const auto& file : record.files) {
      // A record's file must carry exactly one kind. This is an expectation, not an assertion, so
      // the loop goes on after a breach, and the "none" fallback below keeps begin() of an empty
      // set from being dereferenced.
      EXPECT_EQ(file.tasks.size(), 1u) << file.uuid;
      // When the uuid has no slash, rfind returns npos and npos + 1 wraps to 0, so the whole uuid
      // is the name: "/data/a.png" gives "a.png", "quorva-17" stays as it is.
      const auto name = file.uuid.substr(file.uuid.rfind('/') + 1);
      // The separating space is left out before the first file, so a batch of two reads
      // "1.png(image_caption) 2.png(image_caption)" after the stage name.
      files += fmt::format("{}{}({})", files.empty() ? "" : " ", name,
                           file.tasks.empty() ? "none" : models::to_string(*file.tasks.begin()));
    }
    out.push_back(fmt::format("{} {}", models::to_string(record.task_type), files));
  }
  return out;
}

// "<file name> <status> <kinds>" per failure.
std::vector<std::string> describe(const std::vector<models::FileFailureDetail>& failures) {
  std::vector<std::string> out;
  for (const auto& failure : failures) {
    std::string kinds;
    // The separator is made into a temporary string first and the kind is appended to that, so the
    // whole piece is added to kinds at once: two kinds come out as "a,b" with no leading comma.
    for (const auto kind : failure.file.tasks)
      kinds += std::string(kinds.empty() ? "" : ",") += models::to_string(kind);
    const auto name = failure.file.uuid.substr(failure.file.uuid.rfind('/') + 1);
    // The status is printed as its number. A failure line such as "a.png 7 document_text"
    // therefore depends on the numeric values of FileIndexStatus, and renumbering that enum breaks
    // the expected strings below.
    out.push_back(fmt::format("{} {} {}", name, static_cast<int>(failure.status), kinds));
  }
  return out;
}

// Gives each test a fresh settings sandbox, all task switches on and an empty file queue. It
// leaves the frontend to the test, and does not clear file progress, so a test that records
// progress must delete it itself.
class DispatchTaskTest : public ::testing::Test {
 protected:
  // The sandbox has to exist before the service folders are set in it. Switches and queue are
  // reset here as well as in TearDown, so a test does not depend on what ran before it.
  void SetUp() override {
    sandbox_ = std::make_unique<testing::SettingsSandbox>();
    testing::use_service_folders(*sandbox_);
    config::update_task_config(all_task_switches_on());
    managers::get_file_queue_manager().clear_files();
  }
  // The queue and the switches are put back while the sandbox is still in place; the sandbox goes
  // last.
  void TearDown() override {
    managers::get_file_queue_manager().clear_files();
    config::update_task_config(all_task_switches_on());
    sandbox_.reset();
  }

  // The dispatcher reads the frontend when it picks its handlers, so a test may change it between
  // two dispatches and the next one follows the new value.
  void frontend(const std::string& name) { sandbox_->set_env("SERVICE_FRONTEND", name); }

  // Holds the records and failures by value, because the task and the record they came from are
  // locals of dispatch() and end with it.
  struct Outcome {
    std::vector<models::TaskInfo> records;
    std::vector<models::FileFailureDetail> failures;
  };
  // Queues the files (so that their paths resolve) and dispatches them in one record.
  Outcome dispatch(const std::vector<models::FileTaskBase>& files, bool queue = true) {
    // With queue set to false the caller has queued the files itself, possibly only some of them,
    // which is how a path that does not resolve is tested.
    if (queue && !files.empty()) managers::get_file_queue_manager().add_files(files);
    models::TaskInfo record;
    record.task_type = TaskType::DISPATCH_TASK;
    for (const auto& file : files) record.files.insert(file);
    // The task takes the record by reference, so the record is declared first and outlives it. The
    // test calls _run directly because the failures are then returned in the result, not only
    // recorded as progress.
    OpenDispatch task(record);
    auto result = task._run();
    // A dispatch succeeds even when files fail: refused files are reported in the failure list and
    // do not turn the result into a failure.
    EXPECT_TRUE(result.success);
    // The records exist only after _run has filled them, so they are read here and not earlier.
    return {task.get_new_subtasks(), std::move(result.failed_file_list)};
  }

  std::unique_ptr<testing::SettingsSandbox> sandbox_;
};

TEST_F(DispatchTaskTest, EveryTaskKindButUnknownHasItsChainIndexStageLast) {
  // The chains are spelled out here independently of the table under test, processing stages
  // first. A new kind or a changed stage must be entered in both places.
  const std::map<FileTaskType, TaskChain> expected = {
      {FileTaskType::IMAGE_OCR, {TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK}},
      {FileTaskType::IMAGE_CAPTION, {TaskType::IMAGE_CAPTION_TASK, TaskType::IMAGE_CAPTION_INDEX_TASK}},
      {FileTaskType::DOCUMENT_TEXT, {TaskType::DOCUMENT_TEXT_MERGE_TASK, TaskType::DOCUMENT_TEXT_INDEX_TASK}},
      {FileTaskType::DOCUMENT_IMAGE_OCR,
       {TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, TaskType::DOCUMENT_IMAGE_OCR_TASK,
        TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK}},
      {FileTaskType::DOCUMENT_IMAGE_CAPTION,
       {TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, TaskType::DOCUMENT_IMAGE_CAPTION_TASK,
        TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK}},
      {FileTaskType::PLAIN_TEXT, {TaskType::PLAIN_TEXT_TASK, TaskType::PLAIN_TEXT_INDEX_TASK}},
      {FileTaskType::TRANSCRIPTION, {TaskType::TRANSCRIPTION_TASK, TaskType::TRANSCRIPTION_INDEX_TASK}},
      {FileTaskType::VIDEO_TRANSCRIPTION,
       {TaskType::VIDEO_TRANSCRIPTION_TASK, TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK}},
      {FileTaskType::VIDEO_SCENE_CAPTION,
       {TaskType::VIDEO_SCENE_DETECT_TASK, TaskType::VIDEO_SCENE_INFO_TASK, TaskType::VIDEO_SCENE_INDEX_TASK}},
      {FileTaskType::FACE_RECOGNITION, {TaskType::FACE_RECOGNITION_TASK, TaskType::FACE_RECOGNITION_INDEX_TASK}},
  };
  // Comparing the whole maps also catches an extra key, such as a chain for UNKNOWN_TASK_TYPE.
  EXPECT_EQ(file_task_type_to_task_type(), expected);

  models::TaskInfo record;
  OpenDispatch task(record);
  // No kinds give an empty map, not an error. _handle_files rejects such a map, so a handler has
  // to stop before that call when no kind is left.
  EXPECT_THAT(task._get_task_map({}), IsEmpty());
  EXPECT_EQ(task._get_task_map({FileTaskType::DOCUMENT_IMAGE_CAPTION}),
            (DispatchTask::TaskMap{
                {FileTaskType::DOCUMENT_IMAGE_CAPTION, expected.at(FileTaskType::DOCUMENT_IMAGE_CAPTION)}}));
  // One kind without a chain makes the whole call throw, even though IMAGE_OCR beside it has one.
  EXPECT_THROW(task._get_task_map({FileTaskType::IMAGE_OCR, FileTaskType::UNKNOWN_TASK_TYPE}), std::out_of_range);
  // The empty map is refused although there are no files to handle either.
  EXPECT_THROW(task._handle_files({}, {}, {}), std::invalid_argument);
}

TEST_F(DispatchTaskTest, TheConfigurationKeepsKindsByItsSwitchesAndLogsWhyEachOtherWasDropped) {
  using K = FileTaskType;
  // FACE_RECOGNITION is in this set because it has no switch of its own: it survives when the four
  // kind switches are off, yet goes when the master switch is off, and then without a log line.
  const models::FileTaskTypeSet images = {K::IMAGE_OCR, K::IMAGE_CAPTION, K::FACE_RECOGNITION};
  const models::FileTaskTypeSet documents = {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR, K::DOCUMENT_IMAGE_CAPTION};
  const models::FileTaskTypeSet video = {K::VIDEO_TRANSCRIPTION, K::VIDEO_SCENE_CAPTION};
  struct Case {
    std::string name;
    // Only the fields named in a case are changed; the others keep the all-on state set just
    // before.
    config::TaskConfigUpdate update;
    models::FileTaskTypeSet offered;
    models::FileTaskTypeSet kept;
    // The INFO lines in the order logged, which is the declaration order of the dropped kinds.
    std::vector<std::string> lines;
  };
  // Scene captions need OCR or image captions, so they are dropped only when both are off. With
  // OCR alone off, the video set is kept whole and nothing is logged; with captions off too, only
  // VIDEO_TRANSCRIPTION is left and one line names both switches.
  const std::vector<Case> cases = {
      {"all on", {}, images, images, {}},
      {"master off",
       {.enabled = false},
       images,
       {},
       {"Skipping image_ocr due to ocr disabled", "Skipping image_caption due to image_caption disabled"}},
      {"ocr off, captions on", {.ocr_enabled = false}, video, video, {}},
      {"ocr and captions off",
       {.ocr_enabled = false, .image_caption_enabled = false},
       video,
       {K::VIDEO_TRANSCRIPTION},
       {"Skipping video_scene_caption due to both ocr and image_caption disabled"}},
      {"stt off",
       {.stt_enabled = false},
       video,
       {K::VIDEO_SCENE_CAPTION},
       {"Skipping video_transcription due to stt disabled"}},
      {"stt off, audio",
       {.stt_enabled = false},
       {K::TRANSCRIPTION},
       {},
       {"Skipping transcription due to stt disabled"}},
      {"embedding off",
       {.embedding_enabled = false},
       documents,
       {K::DOCUMENT_IMAGE_OCR, K::DOCUMENT_IMAGE_CAPTION},
       {"Skipping document_text due to embedding disabled"}},
      {"embedding off, plain text",
       {.embedding_enabled = false},
       {K::PLAIN_TEXT},
       {},
       {"Skipping plain_text due to embedding disabled"}},
      {"every kind switch off",
       {.ocr_enabled = false, .image_caption_enabled = false, .stt_enabled = false, .embedding_enabled = false},
       images,
       {K::FACE_RECOGNITION},
       {"Skipping image_ocr due to ocr disabled", "Skipping image_caption due to image_caption disabled"}},
  };
  models::TaskInfo record;
  // One task serves all the cases, since the configuration is read anew at each filter call and
  // not kept from construction.
  OpenDispatch task(record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An update touches only its own fields, so without this reset the switches turned off by one
    // case would still be off in the next.
    config::update_task_config(all_task_switches_on());
    config::update_task_config(c.update);
    // The capture starts after the updates and ends with the iteration, so it holds the lines of
    // this one filter call.
    testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
    EXPECT_EQ(task._filter_tasks_by_config(c.offered), c.kept);
    EXPECT_EQ(log.messages(LogLevel::INFO), c.lines);
  }
}

TEST_F(DispatchTaskTest, OneFileGetsTheRecordsOfItsStagesOrFailsUnderTheKindItIsRecordedUnder) {
  using K = FileTaskType;
  struct Case {
    std::string name;
    std::string frontend;
    config::TaskConfigUpdate update;
    // The extension decides the file's kind, and with it the handler, so no file needs to exist at
    // this path.
    std::string path;
    // An empty set means the file asked for nothing and gets all the kinds its handler keeps.
    models::FileTaskTypeSet asked;
    std::vector<std::string> records;
    std::vector<std::string> failures;
  };
  // Status 1 is a format no handler serves, 7 a kind the handler does not keep. With captions off,
  // an image asking IMAGE_OCR and IMAGE_CAPTION is refused whole, because not all its kinds are
  // kept; it carries two kinds, so it is reported as unknown_task_type. With everything off, the
  // handler stops before checking the files, so the same image yields neither record nor failure.
  // The document asking two kinds converts under document_text, the first in declaration order,
  // whatever order the case lists them in.
  const std::vector<Case> cases = {
      {"quorva image",
       "Quorva",
       {},
       "/data/a.png",
       {K::IMAGE_OCR},
       {"image_convert_task a.png(image_ocr)", "ocr_task a.png(image_ocr)", "ocr_index_task a.png(image_ocr)"},
       {}},
      {"tessel image: no conversion",
       "Tessel",
       {},
       "/data/a.png",
       {K::IMAGE_OCR},
       {"ocr_task a.png(image_ocr)", "ocr_index_task a.png(image_ocr)"},
       {}},
      {"quorva image asking nothing gets every kept kind, faces included",
       "Quorva",
       {},
       "/data/a.png",
       {},
       {"image_convert_task a.png(image_ocr)", "ocr_task a.png(image_ocr)", "ocr_index_task a.png(image_ocr)",
        "image_caption_task a.png(image_caption)", "image_caption_index_task a.png(image_caption)",
        "face_recognition_task a.png(face_recognition)", "face_recognition_index_task a.png(face_recognition)"},
       {}},
      {"document with two kinds converts once",
       "Rovozo",
       {},
       "/data/report.docx",
       {K::DOCUMENT_IMAGE_OCR, K::DOCUMENT_TEXT},
       {"document_convert_task report.docx(document_text)", "document_text_merge_task report.docx(document_text)",
        "document_text_index_task report.docx(document_text)",
        "document_dispatch_image_ocr_task report.docx(document_image_ocr)",
        "document_image_ocr_task report.docx(document_image_ocr)",
        "document_image_ocr_index_task report.docx(document_image_ocr)"},
       {}},
      {"open office under tessel is a document",
       "Tessel",
       {},
       "/data/notes.odt",
       {K::DOCUMENT_TEXT},
       {"document_convert_task notes.odt(document_text)", "document_text_merge_task notes.odt(document_text)",
        "document_text_index_task notes.odt(document_text)"},
       {}},
      {"plain text",
       "Rovozo",
       {},
       "/data/readme.md",
       {K::PLAIN_TEXT},
       {"plain_text_task readme.md(plain_text)", "plain_text_index_task readme.md(plain_text)"},
       {}},
      {"video scenes",
       "Tessel",
       {},
       "/data/clip.mp4",
       {K::VIDEO_SCENE_CAPTION},
       {"video_scene_detect_task clip.mp4(video_scene_caption)", "video_scene_info_task clip.mp4(video_scene_caption)",
        "video_scene_index_task clip.mp4(video_scene_caption)"},
       {}},
      {"audio asking nothing",
       "Rovozo",
       {},
       "/data/talk.mp3",
       {},
       {"transcription_task talk.mp3(transcription)", "transcription_index_task talk.mp3(transcription)"},
       {}},
      {"video under quorva",
       "Quorva",
       {},
       "/data/clip.mp4",
       {K::VIDEO_TRANSCRIPTION},
       {},
       {"clip.mp4 1 video_transcription"}},
      {"audio asking nothing under quorva", "Quorva", {}, "/data/talk.mp3", {}, {}, {"talk.mp3 1 unknown_task_type"}},
      {"ebook", "Tessel", {}, "/data/book.epub", {K::DOCUMENT_TEXT}, {}, {"book.epub 1 document_text"}},
      {"ondrel office elsewhere", "Rovozo", {}, "/data/a.odoc", {K::DOCUMENT_TEXT}, {}, {"a.odoc 1 document_text"}},
      {"other", "Tessel", {}, "/data/archive.xyz", {}, {}, {"archive.xyz 1 unknown_task_type"}},
      {"image asking a document kind", "Tessel", {}, "/data/a.png", {K::DOCUMENT_TEXT}, {}, {"a.png 7 document_text"}},
      {"image asking a disabled kind fails whole",
       "Tessel",
       {.image_caption_enabled = false},
       "/data/a.png",
       {K::IMAGE_OCR, K::IMAGE_CAPTION},
       {},
       {"a.png 7 unknown_task_type"}},
      {"image asking nothing gets the kept kinds alone",
       "Tessel",
       {.image_caption_enabled = false},
       "/data/a.png",
       {},
       {"ocr_task a.png(image_ocr)", "ocr_index_task a.png(image_ocr)"},
       {}},
      {"everything off: neither record nor failure",
       "Tessel",
       {.enabled = false},
       "/data/a.png",
       {K::IMAGE_OCR},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frontend(c.frontend);
    // Back to all on first, so a switch turned off by an earlier case does not leak into this one.
    config::update_task_config(all_task_switches_on());
    config::update_task_config(c.update);
    const auto outcome = dispatch({testing::path_task(c.path, c.asked)});
    EXPECT_EQ(describe(outcome.records), c.records);
    EXPECT_EQ(describe(outcome.failures), c.failures);
    // Several cases reuse a path such as /data/a.png with different kinds, so each one starts from
    // an empty queue.
    managers::get_file_queue_manager().clear_files();
  }
}

// A conversion stage runs once per file on a copy with one kind; its failure must reach every
// kind that the dispatch gave the file, no more.
TEST_F(DispatchTaskTest, AFailedConversionFailsEveryKindTheDispatchGaveTheFile) {
  using K = FileTaskType;
  struct Case {
    std::string name;
    std::string frontend;
    config::TaskConfigUpdate update;
    std::string path;
    models::FileTaskTypeSet asked;
    // The kinds the failure must carry: the asked ones, or the kinds kept by the configuration
    // when none was asked. With OCR off, a document asking nothing fails under DOCUMENT_TEXT and
    // DOCUMENT_IMAGE_CAPTION only.
    models::FileTaskTypeSet failed;
  };
  const std::vector<Case> cases = {
      {"document asking two kinds", "Rovozo", {}, "/data/a.docx", {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR},
       {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR}},
      {"document asking one kind", "Tessel", {}, "/data/b.docx", {K::DOCUMENT_IMAGE_CAPTION},
       {K::DOCUMENT_IMAGE_CAPTION}},
      {"document asking none", "Rovozo", {}, "/data/c.odt", {},
       {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR, K::DOCUMENT_IMAGE_CAPTION}},
      {"document asking none, ocr off", "Rovozo", {.ocr_enabled = false}, "/data/d.docx", {},
       {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_CAPTION}},
      {"quorva image asking none", "Quorva", {}, "/data/e.png", {},
       {K::IMAGE_OCR, K::IMAGE_CAPTION, K::FACE_RECOGNITION}},
      {"quorva image asking two kinds", "Quorva", {}, "/data/f.png", {K::IMAGE_CAPTION, K::FACE_RECOGNITION},
       {K::IMAGE_CAPTION, K::FACE_RECOGNITION}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frontend(c.frontend);
    config::update_task_config(all_task_switches_on());
    config::update_task_config(c.update);
    // Cleared before the dispatch and not after it, because shared_stage_failure below still needs
    // the file in the queue to find more than the copy's own kind.
    managers::get_file_queue_manager().clear_files();
    const auto outcome = dispatch({testing::path_task(c.path, c.asked)});
    std::optional<managers::FileTaskWrapper> copy;
    // Collects the kinds from the records after the conversion stage, which show what the dispatch
    // really gave the file.
    models::FileTaskTypeSet chained;
    for (const auto& record : outcome.records) {
      const bool conversion =
          record.task_type == TaskType::DOCUMENT_CONVERT_TASK || record.task_type == TaskType::IMAGE_CONVERT_TASK;
      for (const auto& file : record.files) {
        // The conversion copy carries a single kind. For a.docx, asking text and image OCR, that
        // is DOCUMENT_TEXT, so the second kind has to be recovered from elsewhere.
        if (conversion) copy = managers::FileTaskWrapper(file);
        if (!conversion) chained.insert(file.tasks.begin(), file.tasks.end());
      }
    }
    // Must stop the test here, since the copy is dereferenced below.
    ASSERT_TRUE(copy.has_value());
    // Ties the expected set to the records actually made, so the failure is compared with the
    // dispatch's own outcome and not just with the table.
    ASSERT_EQ(chained, c.failed);

    const auto failure = shared_stage_failure(*copy, FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED);

    EXPECT_EQ(failure.file.uuid, c.path);
    EXPECT_EQ(failure.file.tasks, c.failed);
    EXPECT_EQ(failure.status, FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED);
  }

  // A file no longer queued, or a generated one, fails under its copy's kind alone.
  managers::get_file_queue_manager().clear_files();
  // Never queued, so nothing but the copy tells which kinds it had.
  const auto gone = testing::path_task("/data/gone.docx", {K::DOCUMENT_TEXT});
  EXPECT_EQ(shared_stage_failure(managers::FileTaskWrapper(gone), FileIndexStatus::FILE_IS_ENCRYPTED).file.tasks,
            models::FileTaskTypeSet{K::DOCUMENT_TEXT});
  const auto image = managers::FileTaskWrapper::from_file_path("/cache/doc/img0.png");
  // A wrapper made from a bare path carries no kind, and its failure adds none.
  EXPECT_TRUE(shared_stage_failure(image, FileIndexStatus::UNKNOWN_ERROR).file.tasks.empty());
}

TEST_F(DispatchTaskTest, RecordsComeByHandlerThenKindWithFilesInRecordOrderAndBatched) {
  frontend("Rovozo");
  // The files are listed out of handler order on purpose: the images come third and fifth but
  // their records come first. 2.png asks two kinds and so appears in both chains, while b.odt
  // stays ahead of a.docx because files keep their record order across the two document formats.
  const auto outcome = dispatch({
      testing::path_task("/data/b.odt", {FileTaskType::DOCUMENT_TEXT}),
      testing::path_task("/data/notes.txt", {FileTaskType::PLAIN_TEXT}),
      testing::path_task("/data/1.png", {FileTaskType::IMAGE_CAPTION}),
      testing::path_task("/data/a.docx", {FileTaskType::DOCUMENT_TEXT}),
      testing::path_task("/data/2.png", {FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION}),
  });
  EXPECT_THAT(
      describe(outcome.records),
      ElementsAre("ocr_task 2.png(image_ocr)", "ocr_index_task 2.png(image_ocr)",
                  "image_caption_task 1.png(image_caption) 2.png(image_caption)",
                  "image_caption_index_task 1.png(image_caption) 2.png(image_caption)",
                  // One file a document record; both document kinds in the order met.
                  "document_convert_task b.odt(document_text)", "document_convert_task a.docx(document_text)",
                  "document_text_merge_task b.odt(document_text)", "document_text_merge_task a.docx(document_text)",
                  "document_text_index_task b.odt(document_text)", "document_text_index_task a.docx(document_text)",
                  "plain_text_task notes.txt(plain_text)", "plain_text_index_task notes.txt(plain_text)"));
  EXPECT_THAT(outcome.failures, IsEmpty());

  // This frontend adds the conversion stage for images, so batching can be checked on that stage
  // and on the chain together.
  frontend("Quorva");
  std::vector<models::FileTaskBase> images;
  for (int i = 0; i < 16; ++i)
    images.push_back(testing::path_task(fmt::format("/data/{:02}.png", i), {FileTaskType::IMAGE_OCR}));
  // Drops the files queued by the first half of the test.
  managers::get_file_queue_manager().clear_files();
  const auto batched = dispatch(images);
  // Only the stage and the batch size matter here, so the file names are left out.
  std::vector<std::pair<TaskType, std::size_t>> shape;
  for (const auto& record : batched.records) shape.emplace_back(record.task_type, record.files.size());
  // Sixteen images in batches of four make four records a stage, twelve over three stages. All
  // batches of one stage come before the first batch of the next.
  const std::vector<std::pair<TaskType, std::size_t>> four_of_four = {
      {TaskType::IMAGE_CONVERT_TASK, 4}, {TaskType::IMAGE_CONVERT_TASK, 4}, {TaskType::IMAGE_CONVERT_TASK, 4},
      {TaskType::IMAGE_CONVERT_TASK, 4}, {TaskType::OCR_TASK, 4},           {TaskType::OCR_TASK, 4},
      {TaskType::OCR_TASK, 4},           {TaskType::OCR_TASK, 4},           {TaskType::OCR_INDEX_TASK, 4},
      {TaskType::OCR_INDEX_TASK, 4},     {TaskType::OCR_INDEX_TASK, 4},     {TaskType::OCR_INDEX_TASK, 4}};
  EXPECT_EQ(shape, four_of_four);
}

TEST_F(DispatchTaskTest, AFileWhoseKindCannotBeHadFailsAloneWithItsStatus) {
  frontend("Tessel");
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  // A desktop-client file whose information cannot be had, a path that is not queued, and
  // two files dispatched normally.
  const auto unresolved = testing::file_task("quorva-17", models::UuidType::QUORVA_UUID, {FileTaskType::IMAGE_OCR});
  const auto unqueued = testing::path_task("/data/gone.png", {FileTaskType::IMAGE_OCR});
  const auto image = testing::path_task("/data/a.png", {FileTaskType::IMAGE_OCR});
  const auto text = testing::path_task("/data/b.txt", {FileTaskType::PLAIN_TEXT});
  // gone.png is left out, so its path cannot be resolved. The dispatch below is told not to queue
  // the files, which would otherwise add it.
  managers::get_file_queue_manager().add_files(std::vector{unresolved, image, text});
  const auto outcome = dispatch({unresolved, unqueued, image, text}, false);

  // The two failures take different routes: quorva-17 keeps the status of the FileIndexError
  // raised for it, while gone.png meets another kind of error and falls back to status 1. Both
  // keep their single asked kind, and the two good files are dispatched as usual.
  EXPECT_THAT(describe(outcome.failures), ElementsAre("quorva-17 3 image_ocr", "gone.png 1 image_ocr"));
  EXPECT_THAT(describe(outcome.records),
              ElementsAre("ocr_task a.png(image_ocr)", "ocr_index_task a.png(image_ocr)",
                          "plain_text_task b.txt(plain_text)", "plain_text_index_task b.txt(plain_text)"));
  const auto warnings = log.messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the first line is fixed; what follows the line break is not checked.
  EXPECT_THAT(warnings[0], ::testing::StartsWith("Failed to get file type for file quorva-17\n"));
  // The unresolved file's own source logs its failure too; the dispatch names each file once.
  std::vector<std::string> type_errors;
  // Other sources log errors here too, so the loop picks the dispatcher's own by their opening
  // words. Such an error must carry a trace, unlike the warning above, which stands for an
  // expected failure.
  for (const auto& record : log.records()) {
    if (record.level != LogLevel::ERROR || !record.message.starts_with("Failed to get file type")) continue;
    type_errors.push_back(record.message);
    EXPECT_TRUE(record.trace.has_value());
  }
  EXPECT_THAT(type_errors, ElementsAre("Failed to get file type for file /data/gone.png"));
}

TEST_F(DispatchTaskTest, EachKeptHandlerFiltersOncePerDispatchAlsoWithoutFiles) {
  frontend("Tessel");
  // The master switch leaves no kind to any handler, so each one ends in its "disabled" message.
  config::update_task_config({.enabled = false});
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  // An empty dispatch still calls the handlers, so the log shows which ones the frontend keeps and
  // in what order.
  const auto outcome = dispatch({});
  EXPECT_THAT(outcome.records, IsEmpty());
  EXPECT_THAT(outcome.failures, IsEmpty());
  // Each handler logs its dropped kinds, then its own closing message, in the order image,
  // document, plain text, video, audio. Face recognition is dropped too but has no skip line.
  EXPECT_THAT(
      log.messages(LogLevel::INFO),
      ElementsAre("Skipping image_ocr due to ocr disabled", "Skipping image_caption due to image_caption disabled",
                  "All image tasks are disabled by configuration", "Skipping document_text due to embedding disabled",
                  "Skipping document_image_ocr due to ocr disabled",
                  "Skipping document_image_caption due to image_caption disabled",
                  "All document tasks are disabled by configuration", "Skipping plain_text due to embedding disabled",
                  "Plain text tasks are disabled by configuration", "Skipping video_transcription due to stt disabled",
                  "Skipping video_scene_caption due to both ocr and image_caption disabled",
                  "All video tasks are disabled by configuration", "Skipping transcription due to stt disabled",
                  "All audio tasks are disabled by configuration"));
}

TEST_F(DispatchTaskTest, ARunKeepsEveryFileAndRecordsEachFailureAsOnePair) {
  frontend("Tessel");
  // The image handler does not offer DOCUMENT_TEXT, so this file is refused whole and its valid
  // IMAGE_OCR yields no record.
  const auto both = testing::path_task("/data/run-both.png", {FileTaskType::IMAGE_OCR, FileTaskType::DOCUMENT_TEXT});
  const auto image = testing::path_task("/data/run-image.png", {FileTaskType::IMAGE_OCR});
  auto& progress = managers::get_file_progress_manager();
  // A cancelled file is still dispatched: the later stages drop it.
  progress.set_file_progress(image, models::FileProgressStatus::CANCELLED);
  managers::get_file_queue_manager().add_files(std::vector{both, image});
  models::TaskInfo record;
  record.task_type = TaskType::DISPATCH_TASK;
  record.files = {both, image};
  DispatchTask task(record);

  // Uses the public run, not _run, because that is the path on which failures end up in the
  // progress store.
  EXPECT_TRUE(task.run());

  // Neither the refused file nor the cancelled one is removed from the record.
  EXPECT_EQ(record.files.size(), 2u);
  EXPECT_THAT(describe(task.get_new_subtasks()),
              ElementsAre("ocr_task run-image.png(image_ocr)", "ocr_index_task run-image.png(image_ocr)"));
  const auto failed = progress.get_file_progresses(both.uuid);
  // Asserted because the progress is dereferenced from here on; the size check likewise comes
  // before at(), which throws for a missing key.
  ASSERT_TRUE(failed.has_value());
  // Two asked kinds leave a single progress entry, since a failed file with several kinds is
  // reported under UNKNOWN_TASK_TYPE alone.
  ASSERT_EQ(failed->task_progress_map.size(), 1u);
  const auto& pair = failed->task_progress_map.at(FileTaskType::UNKNOWN_TASK_TYPE);
  EXPECT_EQ(pair.status, models::FileProgressStatus::FAILED);
  EXPECT_EQ(pair.index_status, FileIndexStatus::INVALID_TASK_TYPE);
  // The dispatch set no progress of its own.
  EXPECT_EQ(progress.get_file_progresses(image.uuid)->task_progress_map.at(FileTaskType::IMAGE_OCR).status,
            models::FileProgressStatus::CANCELLED);
  // The fixture does not reset progress, so the entries made here would otherwise stay for later
  // tests.
  progress.delete_all_file_progress();
}

}  // namespace
}  // namespace ai_service::tasks::dispatch
