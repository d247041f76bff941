#include "ai_service/tasks/image/image_convert_task.h"

#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_senders.h"
#include "tests/support/service_folders.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::image {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::file_task;
using ai_service::testing::RecordingSenders;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using models::FileIndexStatus;
using models::UuidType;
using ::testing::Contains;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;

using ConvertRun = ai_service::testing::WithOpenRun<ImageConvertTask>;

// The path the queue holds for `uuid`, read from its file (null when none was set).
Json queued_path(const std::string& uuid) {
  // Reads the file on disk and not the manager's memory, so a path counts only if it was really
  // written out.
  const Json queue = Json::parse(ai_service::testing::read_file(managers::get_file_queue_manager().config_path()));
  Json found;
  // Searches the whole tree, so the tests do not depend on how the queue file is nested. The
  // lambda receives itself as its first argument because it cannot name itself while being
  // defined. If several objects carry the uuid, the last one visited decides.
  const auto walk = [&](const auto& self, const Json& value) -> void {
    if (value.is_object() && value.contains("uuid") && value["uuid"] == uuid) found = value.value("file_path", Json());
    if (value.is_structured())
      for (const auto& child : value) self(self, child);
  };
  walk(walk, queue);
  return found;
}

class ImageConvertTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& folders = ai_service::testing::service_folders();
    sandbox_ = std::make_unique<ai_service::testing::SettingsSandbox>();
    sandbox_->set_env("SERVICE_ROOT_DIR", folders.root.string());
    sandbox_->set_env("SERVICE_SYSTEM_DIR", folders.system.string());
    sandbox_->set_env("SERVICE_VOLUME_DIR", folders.volume.string());
    // The frontend under which a run converts anything; the first test overrides it.
    sandbox_->set_env("SERVICE_FRONTEND", "Quorva");
    // A thumbnail left by an earlier test would be reused and no request would be recorded.
    fs::remove_all(folders.root / "file_cache");
    managers::get_file_queue_manager().clear_files();
    // The desktop client writes the thumbnail, or refuses the file "refused".
    senders_.on_thumbnail([](const RecordingSenders::Thumbnail& call) {
      // The throw stands for a failed request; for other uids the handler leaves a small file at
      // the output path.
      if (call.uid == "refused") throw std::runtime_error("no thumbnail");
      ai_service::testing::write_file(call.output_path, "jpeg");
    });
  }
  void TearDown() override {
    managers::get_file_queue_manager().clear_files();
    // The queue is cleared first, while the sandbox's folder settings are still in force.
    sandbox_.reset();
  }

  // Puts the files in the queue and in the task record, since a converted path is stored in the
  // queue while the task takes its files from the record.
  models::TaskResult run(const std::vector<models::FileTaskBase>& files) {
    std::vector<models::FileTaskBase> queued;
    // Generated files go only into the record and are not queued.
    for (const auto& file : files)
      if (file.uuid_type != UuidType::GENERATED_FILE_PATH) queued.push_back(file);
    if (!queued.empty()) managers::get_file_queue_manager().add_files(queued);
    models::TaskInfo record;
    record.task_type = models::TaskType::IMAGE_CONVERT_TASK;
    for (const auto& file : files) record.files.insert(file);
    // The task is constructed on a reference to the record, so the record is declared first and
    // outlives it.
    ConvertRun task(record);
    return task._run();
  }
  // Uses the task's own path function, so comparisons with it show agreement only; the second test
  // also spells the path out once.
  static std::string thumbnail(const models::FileTaskBase& file) {
    return ImageConvertTask::_get_file_temp_path(FileTaskWrapper(file)).string();
  }

  std::unique_ptr<ai_service::testing::SettingsSandbox> sandbox_;
  RecordingSenders senders_;
  // Built from senders_ and therefore declared after it: members are initialised in this order and
  // destroyed in reverse, so the factory is gone before the recorder.
  managers::ScopedSenderFactory use_{senders_.factory()};
  ai_service::testing::LogCapture log_{"scheduler"};
};

// The file used here would be converted under Quorva, so the absence of a request comes from the
// frontend alone.
TEST_F(ImageConvertTaskTest, OnlyTheDesktopClientFrontendConverts) {
  for (const std::string frontend : {"Tessel", "Rovozo", "Ondrel"}) {
    SCOPED_TRACE(frontend);
    sandbox_->set_env("SERVICE_FRONTEND", frontend);
    // Each pass queues q1 again, so the entry from the pass before is removed.
    managers::get_file_queue_manager().clear_files();
    const auto result = run({file_task("q1", UuidType::QUORVA_UUID, {}, "o")});
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.failed_file_list.empty());
    EXPECT_TRUE(senders_.thumbnails().empty());
    EXPECT_EQ(queued_path("q1"), Json());
  }
}

// One run mixes a normal file, an empty orla_id, a missing one, two other uuid types and a
// refusal, which also shows that the refusal does not spoil the others.
TEST_F(ImageConvertTaskTest, DesktopClientFilesWithAnOrlaIdAreConvertedOthersSkipped) {
  const auto converted = file_task("q1", UuidType::QUORVA_UUID, {}, "o");
  const auto empty_orla = file_task("q2", UuidType::QUORVA_UUID, {}, "");
  const auto no_orla = file_task("q3", UuidType::QUORVA_UUID);
  const auto by_path = file_task("/img/p.png", UuidType::PATH);
  const auto generated = file_task("/doc/img.png", UuidType::GENERATED_FILE_PATH);
  const auto refused = file_task("refused", UuidType::QUORVA_UUID, {}, "o");

  const auto result = run({converted, empty_orla, no_orla, by_path, generated, refused});

  EXPECT_TRUE(result.success);
  ASSERT_EQ(result.failed_file_list.size(), 1u);
  EXPECT_EQ(result.failed_file_list[0].file.uuid, "refused");
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::API_GET_THUMBNAIL_FAILED);
  const auto calls = senders_.thumbnails();
  // Six files give three requests: q1, q2 and the refused one, which is recorded although it
  // fails. q3 and the two files of other types are skipped before any request.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].uid, "q1");
  EXPECT_EQ(calls[0].orla_id, "o");
  EXPECT_EQ(calls[0].output_path, thumbnail(converted));
  EXPECT_EQ(fs::path(thumbnail(converted)), fs::weakly_canonical(ai_service::testing::service_folders().root) /
                                                "file_cache" / "o" / "q1" / "thumbnail.jpg");
  EXPECT_EQ(calls[1].uid, "q2");  // an empty orla_id is asked for
  EXPECT_EQ(calls[1].orla_id, "");
  EXPECT_EQ(queued_path("q1"), thumbnail(converted));
  EXPECT_EQ(queued_path("q2"), thumbnail(empty_orla));
  EXPECT_EQ(queued_path("q3"), Json());
  // A failed request must not leave the file pointing at a thumbnail that was never written.
  EXPECT_EQ(queued_path("refused"), Json());
  const auto warnings = log_.messages(LogLevel::WARNING);
  EXPECT_THAT(warnings, Contains("File q3 has no orla_id, skip thumbnail conversion."));
  EXPECT_THAT(warnings, Contains("File /img/p.png is not a quorva file, skip thumbnail conversion."));
  EXPECT_THAT(warnings, Contains("File /doc/img.png is not a quorva file, skip thumbnail conversion."));
  EXPECT_THAT(warnings, Contains(HasSubstr("refused")));
}

// Both files would be skipped without a thumbnail, one for its missing orla_id and one for its
// uuid type, so a stored path or a failure shows that the cache was checked first.
TEST_F(ImageConvertTaskTest, AnExistingThumbnailIsReusedBeforeAnythingElseIsLookedAt) {
  const auto no_orla = file_task("q3", UuidType::QUORVA_UUID);
  const auto generated = file_task("/doc/img.png", UuidType::GENERATED_FILE_PATH);
  ai_service::testing::write_file(thumbnail(no_orla), "old");
  ai_service::testing::write_file(thumbnail(generated), "old");

  const auto result = run({no_orla, generated});

  EXPECT_TRUE(senders_.thumbnails().empty());
  EXPECT_EQ(queued_path("q3"), thumbnail(no_orla));
  // A generated file's path cannot be stored: failed like any other conversion error.
  ASSERT_EQ(result.failed_file_list.size(), 1u);
  EXPECT_EQ(result.failed_file_list[0].file.uuid, "/doc/img.png");
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::API_GET_THUMBNAIL_FAILED);
}

// The conversion runs once for all of an image's kinds, on a copy that carries one of them:
// a failure fails every kind the image asked for, since each would read the thumbnail.
TEST_F(ImageConvertTaskTest, AFailedConversionFailsEveryKindTheImageAskedFor) {
  using K = models::FileTaskType;
  // Queued directly and not through run, which would queue the same narrowed file that goes into
  // the record.
  const auto asked = file_task("refused", UuidType::QUORVA_UUID, {K::IMAGE_OCR, K::FACE_RECOGNITION}, "o");
  managers::get_file_queue_manager().add_files(std::vector<models::FileTaskBase>{asked});
  auto copy = asked;
  // The record now names only IMAGE_OCR, so FACE_RECOGNITION can reach the expected result only
  // from outside the record.
  copy.tasks = {K::IMAGE_OCR};
  models::TaskInfo record;
  record.task_type = models::TaskType::IMAGE_CONVERT_TASK;
  record.files.insert(copy);
  ConvertRun task(record);

  const auto result = task._run();

  ASSERT_EQ(result.failed_file_list.size(), 1u);
  EXPECT_EQ(result.failed_file_list[0].file.tasks, (models::FileTaskTypeSet{K::IMAGE_OCR, K::FACE_RECOGNITION}));
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::API_GET_THUMBNAIL_FAILED);
}

// The same refusal as in the tests above, but with DRY_RUN set it leaves no failure entry and no
// stored path, only an info line.
TEST_F(ImageConvertTaskTest, InADryRunAFailedConversionIsIgnored) {
  sandbox_->set_env("DRY_RUN", "true");
  const auto result = run({file_task("refused", UuidType::QUORVA_UUID, {}, "o")});
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.failed_file_list.empty());
  EXPECT_THAT(log_.messages(LogLevel::INFO), Contains("Ignore error in dry run mode."));
  EXPECT_EQ(queued_path("refused"), Json());
}

}  // namespace
}  // namespace ai_service::tasks::image
