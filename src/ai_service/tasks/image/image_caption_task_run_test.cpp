/*
 * Runs the caption task against a fake server and checks the stored JSON, the order of reported
 * failures and the runs that end in an exception. The fixture starts each test with an empty file
 * cache, and run() scripts a reply, refills the record and executes the task. What is compared is
 * the raw result file, not the index contents the class-level reader would make of it.
 */
#include "ai_service/tasks/image/image_caption_task.h"

#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/task_results.h"
#include "tests/support/server_task_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::image {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::read_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using CaptionRun = ai_service::testing::WithOpenRun<ImageCaptionTask>;

const Json kBox = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};

class ImageCaptionRunTest : public ::testing::Test {
 protected:
  // Clearing the cache before the server is created keeps results of an earlier test from
  // satisfying the checks that a file exists.
  ImageCaptionRunTest() {
    FakeServerOptions options;
    options.name = "image-caption-server";
    options.root = ai_service::testing::fresh_service_root();
    fs::remove_all(options.root / "file_cache");
    caption_ = std::make_unique<FakeInferenceServer>(options);
  }

  models::TaskResult run(const Json& data, const Strings& paths) {
    caption_->script("POST", "/task", {FakeReply::success({{"data", data}})});
    // Emptied first because a test may call run() twice; otherwise the second request would also
    // carry the paths of the first.
    record_.files = {};
    for (const auto& path : paths) record_.files.insert(FileTaskWrapper::from_file_path(path));
    CaptionRun task(record_, cls_);
    return task._run();
  }
  static fs::path result_path(const std::string& path) {
    return ImageCaptionTask::task_class().get_result_path(FileTaskWrapper::from_file_path(path));
  }

  std::unique_ptr<FakeInferenceServer> caption_;
  // The clock and the log come before processes_ and cls_, which refer to them: members are built
  // in declaration order and destroyed in reverse.
  ai_service::testing::FakeClock clock_;
  ai_service::testing::LogCapture log_;
  tasks::PosixProcessUtils processes_{clock_};
  tasks::TaskClassOf<CaptionRun, tasks::ServerTaskClass> cls_{
      ImageCaptionTask::class_name, models::TaskType::IMAGE_CAPTION_TASK, "image-caption-server",
      tasks::ServerTaskEnvironment{&clock_, &processes_, &log_.logger()}};
  models::TaskInfo record_;
};

TEST_F(ImageCaptionRunTest, AnswersAreStoredAsValidatedAndFailuresListedServerFirst) {
  // Of the three captions the first two are equal and collapse into one, while the third has the
  // same text but a box and stays, so two are stored. The object's empty box list must remain []
  // and not turn into null.
  const Json described = {
      {"captions", {{{"text", "a cat"}}, {{"text", "a cat"}}, {{"text", "a cat"}, {"ratio_bounding_box", Json::array({kBox})}}}},
      {"object_infos", {{{"text", "cat"}, {"ratio_bounding_box", Json::array()}}}}};
  fs::create_directories(result_path("/i/d.png"));  // a folder where the result file goes
  const auto result = run({{"results", {{"/i/a.png", described}, {"/i/c.png", Json::object()}, {"/i/d.png", described}}},
                           {"failed_files", {"/i/c.png", "/i/b.png"}}},
                          {"/i/a.png", "/i/b.png", "/i/c.png", "/i/d.png"});

  EXPECT_TRUE(result.success);
  // c and b come from the server's list in its order; d follows because its save fails on the
  // folder.
  EXPECT_EQ(ai_service::testing::failed_uuids(result), (Strings{"/i/c.png", "/i/b.png", "/i/d.png"}));
  ASSERT_EQ(caption_->requests_to("/task").size(), 1u);
  EXPECT_EQ(caption_->requests_to("/task")[0].json(), (Json{{"files", {"/i/a.png", "/i/b.png", "/i/c.png", "/i/d.png"}}}));
  // Equal items are one, the first seen first; equal texts with other boxes stay.
  EXPECT_EQ(Json::parse(read_file(result_path("/i/a.png"))),
            (Json{{"captions",
                   {{{"text", "a cat"}, {"ratio_bounding_box", nullptr}}, {{"text", "a cat"}, {"ratio_bounding_box", Json::array({kBox})}}}},
                  {"object_infos", {{{"text", "cat"}, {"ratio_bounding_box", Json::array()}}}},
                  {"region_infos", Json::array()}}));
  // c.png is listed failed yet also answered, so its file is written, with the empty answer filled
  // out to three empty lists.
  EXPECT_EQ(Json::parse(read_file(result_path("/i/c.png"))),
            (Json{{"captions", Json::array()}, {"object_infos", Json::array()}, {"region_infos", Json::array()}}));
  // b.png was listed failed and not answered, so nothing is stored for it.
  EXPECT_FALSE(fs::exists(result_path("/i/b.png")));
  const auto warnings = log_.messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Failed to save result.\n"));
}

TEST_F(ImageCaptionRunTest, AReplyNamingAPathNotRequestedFailsTheTaskAfterTheResultsBeforeIt) {
  // The first path is valid and the second unknown, so the exception comes only after one save;
  // the existence check below depends on that order.
  EXPECT_THROW(run({{"results", {{"/j/a.png", {{"captions", {{{"text", "x"}}}}}}, {"/elsewhere.png", Json::object()}}}},
                   {"/j/a.png"}),
               std::out_of_range);
  EXPECT_TRUE(fs::exists(result_path("/j/a.png")));
  // An unknown path in the failure list ends the task as well. Unlike in the face task, a reply
  // without "results" validates here, so the exception comes from the path lookup.
  EXPECT_THROW(run({{"failed_files", {"/elsewhere.png"}}}, {"/j/b.png"}), std::out_of_range);
}

}  // namespace
}  // namespace ai_service::tasks::image
