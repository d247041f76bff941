/*
 * Exercises the record store on real folders and reads the files back, so that the map and the
 * disk are checked together. The fixture gives each test a folder named after it and a clock that
 * returns now_, which a test moves by assigning to it. Stores are built after any prepared files
 * are written, because the constructor loads the folder. The last test works without the fixture,
 * in a temporary folder where the forced removal is refused.
 */
#include "ai_service/managers/task_info/task_info_manager.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace ai_service::managers::task_info {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service_common::record::Timestamp;
using models::TaskProgressStatus;
using models::TaskType;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Lists files and subfolders directly in the folder, by name. The iteration order of a directory
// is unspecified, so callers compare the result without regard to order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Keeps the order of the store's map, which lets tests check the order of insertion with
// ElementsAre.
std::vector<std::string> ids_of(const TaskInfoManager& store) {
  std::vector<std::string> ids;
  for (const auto& record : store.get_task_infos()) ids.push_back(record->task_id());
  return ids;
}

// Task records are deleted through the guarded delete, so they live below the service root.
class TaskInfoManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::service_folders().root / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "tasks";
    // Clears what an interrupted run may have left. The folder is not made again here, so the
    // first store has to create both "tasks" and its parent.
    fs::remove_all(dir_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  TaskInfoManager make_store(std::string prefix = "task_") {
    // The clock reads now_ through the fixture at each call, so a later assignment also reaches
    // records that already exist. The store cannot be copied; returning it as a temporary builds
    // it directly in the caller's variable.
    return TaskInfoManager(dir_, std::move(prefix), [this] { return now_; });
  }

  fs::path dir_;
  Timestamp now_ = Timestamp(Timestamp::TimePoint(std::chrono::seconds(100)));
};

TEST_F(TaskInfoManagerTest, FirstBuildMakesTheFolderWithItsParents) {
  auto store = make_store();
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(store.get_task_infos().empty());
}

TEST_F(TaskInfoManagerTest, CreatedRecordIsWrittenUnderItsNewId) {
  auto store = make_store();
  const auto id = store.create_task();
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters together.
  EXPECT_EQ(id.size(), 36u);
  ASSERT_NE(store.get_task_info(id), nullptr);
  const Json saved = Json::parse(read_file(dir_ / ("task_" + id + ".json")));
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  // ElementsAre also fixes the order of the keys in the file, not just their presence.
  EXPECT_THAT(keys, ElementsAre("task_id", "task_type", "task_params", "files", "status", "start_timestamp",
                                "last_update_timestamp"));
  EXPECT_EQ(saved["task_id"], id);
  EXPECT_EQ(saved["task_type"], "dummy_task");
  EXPECT_EQ(saved["status"], "not_started");
  EXPECT_EQ(saved["task_params"], Json::object());
  EXPECT_EQ(saved["files"], Json::array());

  models::TaskInfo info;
  // Set to show that create_task replaces the caller's id with the new one.
  info.task_id = "ignored";
  info.task_type = TaskType::OCR_TASK;
  info.files.insert(testing::path_task("/a.jpg", {models::FileTaskType::IMAGE_OCR}));
  info.task_params["batch"] = 4;
  const auto second = store.create_task(info);
  const auto record = store.get_task_info(second);
  EXPECT_EQ(record->task_id(), second);
  EXPECT_EQ(record->task_type(), TaskType::OCR_TASK);
  EXPECT_EQ(record->files().size(), 1u);
  EXPECT_EQ(record->task_params().at("batch"), 4);
  EXPECT_THAT(ids_of(store), ElementsAre(id, second));

  // A change made to the held record reaches the file with the next save.
  record->config().task_params["batch"] = 8;
  record->update_task_progress(TaskProgressStatus::IN_PROGRESS);
  EXPECT_EQ(Json::parse(read_file(dir_ / ("task_" + second + ".json")))["task_params"]["batch"], 8);
}

TEST_F(TaskInfoManagerTest, StatusUpdatesStampTheRecord) {
  auto store = make_store();
  const auto record = store.get_task_info(store.create_task());
  // Going straight to COMPLETED leaves the start time empty: the record never passed through
  // IN_PROGRESS, the status that sets it.
  record->update_task_progress(TaskProgressStatus::COMPLETED);
  EXPECT_FALSE(record->config().start_timestamp.has_value());
  EXPECT_EQ(record->config().last_update_timestamp, now_);

  now_ = Timestamp(Timestamp::TimePoint(std::chrono::seconds(200)));
  record->update_task_progress(TaskProgressStatus::IN_PROGRESS);
  EXPECT_EQ(record->config().start_timestamp, now_);
  EXPECT_EQ(record->config().last_update_timestamp, now_);

  // Kept aside because now_ moves on to 300 seconds, while the start time has to stay at the 200
  // seconds of the IN_PROGRESS update.
  const auto started = now_;
  now_ = Timestamp(Timestamp::TimePoint(std::chrono::seconds(300)));
  record->update_task_progress(TaskProgressStatus::FAILED);
  EXPECT_EQ(record->status(), TaskProgressStatus::FAILED);
  EXPECT_EQ(record->config().start_timestamp, started);
  const Json saved = Json::parse(read_file(record->config_path()));
  EXPECT_EQ(saved["status"], "failed");
  // 300 seconds after the epoch is five minutes past midnight, written with six digits of
  // fraction.
  EXPECT_EQ(saved["last_update_timestamp"], "1970-01-01T00:05:00.000000");
}

TEST_F(TaskInfoManagerTest, ReloadTakesTheIdFromTheFileNameAndLeavesOtherFilesAlone) {
  fs::create_directories(dir_ / "sub");
  // The stored id disagrees with the file name, and there is an undeclared key both in the record
  // ("extra") and in its file entry ("sync_id"), so one load shows how each is treated.
  write_file(dir_ / "task_abc.json",
             R"({"task_id": "stale", "task_type": "ocr_task", "status": "in_progress", "extra": 1,
                 "files": [{"uuid": "/a.jpg", "uuid_type": "path", "sync_id": 3}]})");
  // Each of the next four files misses the name pattern in its own way: wrong extension, no
  // prefix, another prefix, and a matching name one folder too deep.
  write_file(dir_ / "task_old.tmp", "partial");
  write_file(dir_ / "notes.json", "{}");
  write_file(dir_ / "other_x.json", "{}");
  write_file(dir_ / "sub" / "task_y.json", "{}");

  auto store = make_store();
  EXPECT_THAT(ids_of(store), ElementsAre("abc"));
  const auto record = store.get_task_info("abc");
  EXPECT_EQ(record->status(), TaskProgressStatus::IN_PROGRESS);
  const Json saved = Json::parse(read_file(dir_ / "task_abc.json"));
  EXPECT_EQ(saved["task_id"], "abc");
  EXPECT_FALSE(saved.contains("extra"));
  // The file entry is rewritten from its declared members: "sync_id" is gone, and members that
  // were missing appear with their defaults.
  EXPECT_EQ(saved["files"][0], Json::parse(R"({"uuid": "/a.jpg", "uuid_type": "path", "orla_id": null, "tasks": [],
                                               "type": null, "payload": null})"));
  EXPECT_EQ(read_file(dir_ / "task_old.tmp"), "partial");
  // The same five names as before the load: rewriting the record leaves no additional file behind.
  EXPECT_THAT(names_in(dir_), UnorderedElementsAre("sub", "task_abc.json", "task_old.tmp", "notes.json", "other_x.json"));

  // Records are read and written under the prefix in force.
  auto renamed = make_store("job_");
  EXPECT_TRUE(renamed.get_task_infos().empty());
  const auto id = renamed.create_task();
  EXPECT_TRUE(fs::exists(dir_ / ("job_" + id + ".json")));
  EXPECT_TRUE(fs::exists(dir_ / "task_abc.json"));
}

TEST_F(TaskInfoManagerTest, DamagedRecordFileStopsTheReloadAndStaysAsItWas) {
  fs::create_directories(dir_);
  write_file(dir_ / "task_bad.json", R"({"status": "sleeping"})");
  // A try block instead of EXPECT_THROW, since both the message and the nested error are examined.
  // FAIL covers the case where nothing is thrown.
  try {
    make_store();
    FAIL() << "the damaged record loaded";
  } catch (const ai_service_common::utils::StateFileLoadError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Could not load " + (dir_ / "task_bad.json").string() + ": "));
    // The outer error names the file; the nested one carries the reason, here a status that is not
    // in the enumeration's table.
    EXPECT_THROW(std::rethrow_if_nested(e), ai_service_common::record::ValidationError);
  }
  // Loading fails before the record is written again, so the text on disk is still the original.
  EXPECT_EQ(read_file(dir_ / "task_bad.json"), R"({"status": "sleeping"})");
}

TEST_F(TaskInfoManagerTest, CleaningDeletesRecordsByStatus) {
  auto store = make_store();
  std::vector<std::string> ids;
  for (const auto status : {TaskProgressStatus::NOT_STARTED, TaskProgressStatus::IN_PROGRESS,
                            TaskProgressStatus::COMPLETED, TaskProgressStatus::FAILED}) {
    ids.push_back(store.create_task());
    store.get_task_info(ids.back())->update_task_progress(status);
  }
  // Of the four records, the empty set removes 0, the finished statuses remove 2 (ids[2] and
  // ids[3]), and the later call without a filter removes the remaining 2.
  EXPECT_EQ(store.clean_tasks(std::set<TaskProgressStatus>{}), 0u);
  EXPECT_EQ(store.clean_finished_tasks(), 2u);
  EXPECT_THAT(ids_of(store), ElementsAre(ids[0], ids[1]));
  EXPECT_THAT(names_in(dir_), UnorderedElementsAre("task_" + ids[0] + ".json", "task_" + ids[1] + ".json"));
  EXPECT_EQ(store.clean_tasks(), 2u);
  EXPECT_TRUE(names_in(dir_).empty());

  const auto id = store.create_task();
  store.delete_task_info(id);
  EXPECT_NO_THROW(store.delete_task_info(id));
  EXPECT_EQ(store.get_task_info(id), nullptr);
}

TEST_F(TaskInfoManagerTest, ForceRemoveEmptiesTheFolderAndTheSameStore) {
  auto store = make_store();
  const auto kept = store.get_task_info(store.create_task());
  // A reload would pass over this file and the subfolder below; the forced removal has to take
  // them as well.
  write_file(dir_ / "anything.txt", "x");
  fs::create_directories(dir_ / "sub");
  store.force_remove_all_info();
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_TRUE(store.get_task_infos().empty());
  EXPECT_EQ(kept->status(), TaskProgressStatus::NOT_STARTED);  // a record handed out stays readable
}

TEST(TaskInfoManagerGuardTest, ForceRemoveRefusesAFolderOutsideTheServiceFolders) {
  testing::service_folders();
  testing::TempDir outside;
  TaskInfoManager store(outside / "tasks", "task_");
  // Creating a record works in this folder; it is the folder delete that is refused.
  store.create_task();
  EXPECT_THROW(store.force_remove_all_info(), ai_service_common::exceptions::UnauthorizedFileWriteError);
  // The refusal came before the reload, so the map and the folder both still hold the one record.
  EXPECT_EQ(store.get_task_infos().size(), 1u);
  EXPECT_EQ(names_in(outside / "tasks").size(), 1u);
}

}  // namespace
}  // namespace ai_service::managers::task_info
