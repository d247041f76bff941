/*
 * Runs the scene detection task against a scripted video server and checks what it sends, stores,
 * logs and hands on. The fixture's run scripts the replies, builds a record and a new task for it,
 * and calls _run directly, so an exception from a step reaches the test. Afterwards the tests read
 * the result files from disk, the requests from the fake server and the follow-up records from the
 * task. The last test builds its own record and task, as it needs a file that has no path.
 */
#include "ai_service/tasks/video/video_scene_detect_task.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/task_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::video {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::FakeReply;
using ai_service::testing::read_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::Contains;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using DetectRun = ai_service::testing::WithOpenRun<VideoSceneDetectTask>;

// Builds one video's entry of a reply. Each scene starts where the one before ended, so two images
// give 0 to 12.48 and 12.48 to 24.96. The tests also compare this same value with the stored
// result file.
Json scenes(const std::string& video, const Strings& images) {
  Json infos = Json::array();
  double start = 0.0;
  for (const auto& image : images) {
    infos.push_back({{"start", start}, {"end", start + 12.48}, {"scene_image_path", image}});
    start += 12.48;
  }
  return {{"file_path", video}, {"scene_infos", infos}};
}

// Per follow-up record: its task type value and the paths of its files.
std::vector<std::pair<std::string, Strings>> describe(const std::vector<models::TaskInfo>& records) {
  std::vector<std::pair<std::string, Strings>> out;
  for (const auto& record : records) {
    Strings paths;
    for (const auto& file : record.files) {
      // Checked for each file because the uuid is then the image path itself, which is what the
      // expectations compare.
      EXPECT_EQ(file.uuid_type, models::UuidType::GENERATED_FILE_PATH);
      paths.push_back(file.uuid);
    }
    out.emplace_back(std::string(models::to_string(record.task_type)), paths);
  }
  return out;
}

class VideoSceneDetectTaskTest : public ::testing::Test {
 protected:
  // Each call replaces both the record and the task, so follow-up records of an earlier call
  // cannot show up in a later one.
  models::TaskResult run(const std::vector<FakeReply>& replies, const Strings& videos) {
    harness_.server().script("POST", "/task", replies);
    record_ = ai_service::testing::generated_files_record(models::TaskType::VIDEO_SCENE_DETECT_TASK, videos);
    record_.task_id = "record-1";
    // The task takes the record by reference, so the record has to be a member that lives as long
    // as the task.
    task_ = std::make_unique<DetectRun>(record_, cls_);
    return task_->_run();
  }
  // Asks the class's own descriptor, as the task does when saving, and not the fixture's cls_.
  static fs::path result_path(const std::string& video) {
    return VideoSceneDetectTask::task_class().get_result_path(FileTaskWrapper::from_file_path(video));
  }

  // Declared before cls_, whose initialiser takes its environment from here; members are
  // initialised in the order of their declaration.
  ai_service::testing::ServerTaskHarness harness_{"video-server"};
  // A descriptor for DetectRun that carries the harness environment, so that requests and log
  // lines of the task end up where the tests can read them.
  tasks::TaskClassOf<DetectRun, tasks::ServerTaskClass> cls_{VideoSceneDetectTask::class_name,
                                                             models::TaskType::VIDEO_SCENE_DETECT_TASK, "video-server",
                                                             harness_.environment()};
  models::TaskInfo record_;
  std::unique_ptr<DetectRun> task_;
};

// The three videos differ in their fate: a is described, b is both described and listed as failed,
// and c is not mentioned at all.
TEST_F(VideoSceneDetectTaskTest, ScenesAreStoredAndTheirImagesGetOcrThenCaptionRecords) {
  const auto a = scenes("/v/a.mp4", {"/s/1.jpg", "/s/2.jpg", "/s/3.jpg"});
  const auto b = scenes("/v/b.mp4", {"/s/3.jpg"});  // an image named twice is one file
  // The reply lists b twice and also x, which was never requested. Just one failure, for b, may
  // come out, since the task goes through its own files and looks each one up in the reply.
  const auto result =
      run({FakeReply::success({{"video_infos", {a, b}}, {"failed_file_paths", {"/v/b.mp4", "/v/b.mp4", "/v/x.mp4"}}})},
          {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});

  EXPECT_TRUE(result.success);
  // Described and listed failed: failed, yet stored and its images dispatched.
  EXPECT_EQ(ai_service::testing::failed_uuids(result), Strings{"/v/b.mp4"});
  EXPECT_EQ(Json::parse(read_file(result_path("/v/a.mp4"))), a);
  EXPECT_EQ(Json::parse(read_file(result_path("/v/b.mp4"))), b);
  // A video the reply does not mention gets no result file, and the failure list above shows that
  // it does not count as failed either.
  EXPECT_FALSE(fs::exists(result_path("/v/c.mp4")));
  EXPECT_TRUE(fs::is_directory(result_path("/v/c.mp4").parent_path()));  // made before the request
  const auto sent = harness_.server().requests_to("/task")[0].json()["params"];
  ASSERT_EQ(sent.size(), 3u);
  // The scene folder sent for a video is the folder of its result file, in absolute form.
  EXPECT_EQ(sent[0],
            (Json{{"input_video_path", "/v/a.mp4"},
                  {"output_scene_dir", fs::weakly_canonical(result_path("/v/a.mp4").parent_path()).string()}}));
  // The two videos name four images between them, but /s/3.jpg is shared. Three distinct files fit
  // in one batch, so each type gets one record.
  EXPECT_EQ(describe(task_->get_new_subtasks()), (std::vector<std::pair<std::string, Strings>>{
                                                     {"ocr_task", {"/s/1.jpg", "/s/2.jpg", "/s/3.jpg"}},
                                                     {"image_caption_task", {"/s/1.jpg", "/s/2.jpg", "/s/3.jpg"}}}));
}

// Ten images at the image batch size of 4 make records of 4, 4 and 2 files, first for OCR and then
// for captions.
TEST_F(VideoSceneDetectTaskTest, FollowUpRecordsAreBatchedPerKind) {
  Strings images;
  for (int i = 0; i < 10; ++i) images.push_back("/s/" + std::to_string(i) + ".jpg");
  run({FakeReply::success({{"video_infos", {scenes("/v/a.mp4", images)}}, {"failed_file_paths", Json::array()}})},
      {"/v/a.mp4"});
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (const auto& [type, paths] : describe(task_->get_new_subtasks())) sizes.emplace_back(type, paths.size());
  EXPECT_EQ(sizes, (std::vector<std::pair<std::string, std::size_t>>{{"ocr_task", 4},
                                                                     {"ocr_task", 4},
                                                                     {"ocr_task", 2},
                                                                     {"image_caption_task", 4},
                                                                     {"image_caption_task", 4},
                                                                     {"image_caption_task", 2}}));

  // No scenes: the list is stored, nothing is dispatched.
  run({FakeReply::success({{"video_infos", {scenes("/v/b.mp4", {})}}, {"failed_file_paths", Json::array()}})},
      {"/v/b.mp4"});
  // The second run used a new task, so the empty list is its own result and not a leftover of the
  // first.
  EXPECT_TRUE(task_->get_new_subtasks().empty());
  EXPECT_EQ(Json::parse(read_file(result_path("/v/b.mp4")))["scene_infos"], Json::array());
}

TEST_F(VideoSceneDetectTaskTest, AFailedRequestOrInvalidReplyFailsEveryFileInsideTheTask) {
  // The first case is a server error. The second reply holds a usable scene list but lacks a
  // field, which makes the whole reply invalid.
  const std::vector<std::vector<FakeReply>> failures = {
      {FakeReply::error_envelope(500, "busy", 1006), FakeReply::error_envelope(500, "busy", 1006)},
      {FakeReply::success({{"video_infos", {scenes("/v/a.mp4", {"/s/1.jpg"})}}})},  // no failed_file_paths
  };
  for (const auto& replies : failures) {
    const auto result = run(replies, {"/v/a.mp4", "/v/b.mp4"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(ai_service::testing::failed_uuids(result), (Strings{"/v/a.mp4", "/v/b.mp4"}));
    // Nothing may be stored, not even the list that the incomplete reply did hold for this video.
    EXPECT_FALSE(fs::exists(result_path("/v/a.mp4")));
    EXPECT_TRUE(task_->get_new_subtasks().empty());
    // The line shows the task record (its id and files), with the trace after it.
    const std::string expected = "Request failed for task: " + ai_service_common::record::dump_compact(
                                                                     ai_service_common::record::to_json(record_));
    // The expected line is built with the same functions the task uses, so these two checks make
    // sure that it really contains the id and the files.
    EXPECT_THAT(expected, HasSubstr(R"("task_id":"record-1","task_type":"video_scene_detect_task")"));
    EXPECT_THAT(expected, HasSubstr(R"("files":[{"uuid":"/v/)"));
    const auto records = harness_.log().records();
    // Searches all log records by level and text, since the position of the line among others is
    // not fixed here.
    const auto line = std::find_if(records.begin(), records.end(), [&](const auto& r) {
      return r.level == LogLevel::ERROR && r.message == expected;
    });
    // An assertion that ends the test, because the next line reads through the iterator.
    ASSERT_NE(line, records.end());
    EXPECT_TRUE(line->trace.has_value());
  }
}

// The lists are saved in reply order: a.mp4 is written, then the unknown video throws. Saving lies
// outside the try block of _run, so the exception comes through instead of an unsuccessful result.
TEST_F(VideoSceneDetectTaskTest, AScenesListOfAVideoNotRequestedEndsTheTaskAfterTheOnesBefore) {
  EXPECT_THROW(run({FakeReply::success({{"video_infos", {scenes("/v/a.mp4", {}), scenes("/v/elsewhere.mp4", {})}},
                                        {"failed_file_paths", Json::array()}})},
                   {"/v/a.mp4"}),
               std::out_of_range);
  EXPECT_TRUE(fs::exists(result_path("/v/a.mp4")));
  // The fixture stored the task before running it, so it can still be asked. Follow-up records are
  // made only after all lists are saved, so there are none.
  EXPECT_TRUE(task_->get_new_subtasks().empty());
}

TEST_F(VideoSceneDetectTaskTest, AVideoWithoutAPathFailsTheTaskInsteadOfBeingSentEmpty) {
  // Extracted content has no path until a stage stores one.
  const auto content = ai_service::testing::file_task("content-1", models::UuidType::KESTROVA_CONTENT_UUID);
  auto& queue = managers::get_file_queue_manager();
  // Starts from an empty queue, so that files left by other tests play no part.
  queue.clear_files();
  // Queued so that the lookup finds the file but no path for it, which differs from the error for
  // a file the queue does not hold.
  queue.add_files(std::vector{content});
  record_ = ai_service::testing::generated_files_record(models::TaskType::VIDEO_SCENE_DETECT_TASK, {"/v/a.mp4"});
  // The record also holds a video with a path: one file without a path is enough to stop the whole
  // request.
  record_.files.insert(content);
  DetectRun task(record_, cls_);
  // Thrown while the parameters are built, before the try block of _run, so it is not turned into
  // a result with failed files.
  EXPECT_THROW(task._run(), ai_service_common::record::ValidationError);
  // Confirms that the valid video was not sent on its own either.
  EXPECT_TRUE(harness_.server().requests_to("/task").empty());
  queue.clear_files();
}

}  // namespace
}  // namespace ai_service::tasks::video
