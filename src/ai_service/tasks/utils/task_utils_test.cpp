/*
 * Checks the batch size of each task type, the cutting of file lists into records, and the name a
 * log line gives a file. The batching tests hold a settings sandbox, because the image and
 * plain-text sizes come from the settings. Small helpers build numbered image files and reduce
 * records to their uuids or to pairs of type and size, so that a whole result can be compared at
 * once. The last test works on the file queue instead and takes out again what it adds.
 */
#include "ai_service/tasks/utils/task_utils.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/models/file_task.h"
#include "tests/support/file_tasks.h"
#include "tests/support/service_folders.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::tasks::utils {
namespace {

using managers::FileTaskWrapper;
using models::TaskType;
using ::testing::ElementsAre;

// The files are numbered from 0, so a uuid such as /img/8.png also tells the position in the list.
// The prefix keeps the files of different tests apart.
std::vector<FileTaskWrapper> images(int count, const std::string& prefix = "/img/") {
  std::vector<FileTaskWrapper> files;
  for (int i = 0; i < count; ++i) {
    files.emplace_back(testing::path_task(prefix + std::to_string(i) + ".png", {models::FileTaskType::IMAGE_OCR}));
  }
  return files;
}

// The uuids come in the iteration order of the record's file set, and the expectations below rely
// on that order.
std::vector<std::string> uuids(const models::TaskInfo& task) {
  std::vector<std::string> out;
  for (const auto& file : task.files) out.push_back(file.uuid);
  return out;
}

// Keeps the order of the records, so that one comparison checks type order, batch sizes and record
// count together.
std::vector<std::pair<TaskType, std::size_t>> shape(const std::vector<models::TaskInfo>& tasks) {
  std::vector<std::pair<TaskType, std::size_t>> out;
  for (const auto& task : tasks) out.emplace_back(task.task_type, task.files.size());
  return out;
}

// The table lists the types that have a batch size; a type outside it must be refused.
TEST(TaskUtilsTest, EveryTaskTypeHasItsFamilysBatchSizeOrIsRefusedByValue) {
  testing::SettingsSandbox sandbox;
  // Default round size 16: image and plain-text families 4, the others 1.
  const std::map<TaskType, int> batched = {
      {TaskType::OCR_TASK, 4},
      {TaskType::OCR_INDEX_TASK, 4},
      {TaskType::IMAGE_CAPTION_TASK, 4},
      {TaskType::IMAGE_CAPTION_INDEX_TASK, 4},
      {TaskType::IMAGE_CONVERT_TASK, 4},
      {TaskType::FACE_RECOGNITION_TASK, 4},
      {TaskType::FACE_RECOGNITION_INDEX_TASK, 4},
      {TaskType::PLAIN_TEXT_TASK, 4},
      {TaskType::PLAIN_TEXT_INDEX_TASK, 4},
      {TaskType::DOCUMENT_CONVERT_TASK, 1},
      {TaskType::DOCUMENT_TEXT_MERGE_TASK, 1},
      {TaskType::DOCUMENT_TEXT_INDEX_TASK, 1},
      {TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, 1},
      {TaskType::DOCUMENT_IMAGE_OCR_TASK, 1},
      {TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK, 1},
      {TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, 1},
      {TaskType::DOCUMENT_IMAGE_CAPTION_TASK, 1},
      {TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK, 1},
      {TaskType::VIDEO_TRANSCRIPTION_TASK, 1},
      {TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK, 1},
      {TaskType::VIDEO_SCENE_DETECT_TASK, 1},
      {TaskType::VIDEO_SCENE_INFO_TASK, 1},
      {TaskType::VIDEO_SCENE_INDEX_TASK, 1},
      {TaskType::TRANSCRIPTION_TASK, 1},
      {TaskType::TRANSCRIPTION_INDEX_TASK, 1},
  };
  // The loop walks the enum's own entries rather than the table, so a task type added later is
  // tested too: without a row in the table it is expected to throw.
  for (const auto& entry : ai_service_common::record::EnumTraits<TaskType>::entries) {
    SCOPED_TRACE(entry.name);
    const auto it = batched.find(entry.member);
    if (it != batched.end()) {
      EXPECT_EQ(_get_task_batch_size(entry.member), it->second);
    } else {
      try {
        _get_task_batch_size(entry.member);
        // Reached only if the call above returned. ADD_FAILURE records the failure without
        // throwing, so the handler below does not swallow it.
        ADD_FAILURE() << "no error";
      } catch (const std::invalid_argument& error) {
        // The message must carry the entry's value, not the member's name that the trace shows.
        EXPECT_EQ(std::string(error.what()), "Unknown task type: " + std::string(entry.value));
      }
    }
  }
}

// The cases sit around the points where the result changes: 63 / 16 is 3 and is raised to 4, 79 /
// 16 is 4, 80 / 16 is 5, and 100 / 16 rounds down to 6. Zero and -40 end at the floor of 4.
TEST(TaskUtilsTest, ImageAndPlainTextBatchesFollowTheRoundSizeReadAtEachLookup) {
  testing::SettingsSandbox sandbox;
  const std::vector<std::pair<std::string, int>> cases = {{"16", 4},  {"63", 4},   {"79", 4}, {"80", 5},
                                                          {"100", 6}, {"160", 10}, {"0", 4},  {"-40", 4}};
  for (const auto& [round_size, batch] : cases) {
    SCOPED_TRACE(round_size);
    // The setting changes within one sandbox, so a size remembered from an earlier pass would fail
    // at the first case with another result, 80.
    sandbox.set_env("MAX_FILES_ONE_RUN", round_size);
    EXPECT_EQ(_get_task_batch_size(TaskType::OCR_TASK), batch);
    EXPECT_EQ(_get_task_batch_size(TaskType::PLAIN_TEXT_INDEX_TASK), batch);
    // Document stages stay at one file whatever the round size is.
    EXPECT_EQ(_get_task_batch_size(TaskType::DOCUMENT_TEXT_INDEX_TASK), 1);
  }
}

// Nine files at a batch size of 4 give records of 4, 4 and 1 files, and the second type repeats
// the same cuts.
TEST(TaskUtilsTest, RecordsComeTypeByTypeEachCuttingTheSameFilesFromTheStartInListOrder) {
  testing::SettingsSandbox sandbox;
  const auto files = images(9);
  const auto tasks = create_tasks_from_file_task_wrappers(files, {TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK});
  EXPECT_THAT(shape(tasks),
              ElementsAre(std::pair{TaskType::OCR_TASK, 4u}, std::pair{TaskType::OCR_TASK, 4u},
                          std::pair{TaskType::OCR_TASK, 1u}, std::pair{TaskType::OCR_INDEX_TASK, 4u},
                          std::pair{TaskType::OCR_INDEX_TASK, 4u}, std::pair{TaskType::OCR_INDEX_TASK, 1u}));
  EXPECT_THAT(uuids(tasks[0]), ElementsAre("/img/0.png", "/img/1.png", "/img/2.png", "/img/3.png"));
  EXPECT_THAT(uuids(tasks[2]), ElementsAre("/img/8.png"));
  // Index 3 is the first record of the second type and index 5 its last, so they must match
  // records 0 and 2 file by file.
  EXPECT_EQ(tasks[3].files, tasks[0].files);
  EXPECT_EQ(tasks[5].files, tasks[2].files);
  // The records are new: no id, not started, no parameters.
  EXPECT_FALSE(tasks[0].task_id.has_value());
  EXPECT_EQ(tasks[0].status, models::TaskProgressStatus::NOT_STARTED);
  EXPECT_TRUE(tasks[0].task_params.empty());

  const auto documents = create_tasks_from_file_task_wrappers(
      images(3, "/doc/"),
      {TaskType::DOCUMENT_CONVERT_TASK, TaskType::DOCUMENT_TEXT_MERGE_TASK, TaskType::DOCUMENT_TEXT_INDEX_TASK});
  ASSERT_EQ(documents.size(), 9u);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(documents[i].files.size(), 1u);
    // Three files times three types make nine records. Each type goes through files 0, 1 and 2
    // again, hence the remainder: record 4 holds /doc/1.png.
    EXPECT_EQ(uuids(documents[i]), std::vector<std::string>{"/doc/" + std::to_string(i % 3) + ".png"});
  }
  EXPECT_EQ(documents[3].task_type, TaskType::DOCUMENT_TEXT_MERGE_TASK);

  // No task types and no files each give an empty list rather than an error or an empty record.
  EXPECT_TRUE(create_tasks_from_file_task_wrappers(files, {}).empty());
  EXPECT_TRUE(create_tasks_from_file_task_wrappers({}, {TaskType::OCR_TASK}).empty());
}

// The first four positions hold files 0, 0, 2 and 3, so the first record has three distinct files
// and file 4 starts the second. Removing repeats before the cut would put all four distinct files
// into one record.
TEST(TaskUtilsTest, AFileTwiceInOneBatchCountsOnceAndTheNextBatchStartsAtTheNextPosition) {
  testing::SettingsSandbox sandbox;
  auto files = images(5);
  files[1] = files[0];
  const auto tasks = create_tasks_from_file_task_wrappers(files, {TaskType::PLAIN_TEXT_TASK});
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_THAT(uuids(tasks[0]), ElementsAre("/img/0.png", "/img/2.png", "/img/3.png"));
  EXPECT_THAT(uuids(tasks[1]), ElementsAre("/img/4.png"));
}

// A valid type comes first, so for three files a record has already been built when the second
// type throws. The empty list shows that the refusal does not depend on having files to cut.
TEST(TaskUtilsTest, AnUnknownTaskTypeAnywhereGivesNoRecordsAtAll) {
  testing::SettingsSandbox sandbox;
  for (const auto& files : {images(3), std::vector<FileTaskWrapper>{}}) {
    try {
      create_tasks_from_file_task_wrappers(files, {TaskType::OCR_TASK, TaskType::DISPATCH_TASK});
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Unknown task type: dispatch_task");
    }
  }
}

TEST(TaskUtilsTest, ALogLineNamesAFileByItsPathOrByItsUuidWhenThePathCannotBeRead) {
  testing::service_folders();
  auto& queue = managers::get_file_queue_manager();
  const auto queued = testing::path_task("/data/queued-for-log.txt", {models::FileTaskType::PLAIN_TEXT});
  // The file is queued first so that its path can be looked up.
  queue.add_files(std::vector{queued});
  EXPECT_EQ(file_path_for_log(FileTaskWrapper(queued)), "/data/queued-for-log.txt");
  // Removed again so that later users of the same queue do not find it.
  queue.delete_file(queued.uuid);
  // Not queued: the path lookup throws.
  EXPECT_EQ(file_path_for_log(FileTaskWrapper(testing::file_task("quorva-7", models::UuidType::QUORVA_UUID))),
            "quorva-7");
  // The queue cannot resolve this uuid type's path.
  const auto tessel = testing::file_task("tessel-42", models::UuidType::TESSEL_UUID, {models::FileTaskType::IMAGE_OCR});
  queue.add_files(std::vector{tessel});
  EXPECT_EQ(file_path_for_log(FileTaskWrapper(tessel)), "tessel-42");
  queue.delete_file(tessel.uuid);
}

}  // namespace
}  // namespace ai_service::tasks::utils
