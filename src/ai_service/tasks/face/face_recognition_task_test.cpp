/*
 * Runs the face task against a scripted server and checks the request sent, the files stored, the
 * failures reported and the exceptions that end a run. Each run() scripts one "/task" reply,
 * builds a record of the given paths and executes the task. Files are identified by their image
 * path, which also serves as the uuid in the failure list.
 */
#include "ai_service/tasks/face/face_recognition_task.h"

#include "ai_service_common/record/validation_error.h"
#include "tests/support/file_text.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/task_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::face {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::FakeReply;
using ai_service::testing::read_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using FaceRun = ai_service::testing::WithOpenRun<FaceRecognitionTask>;

// Must stay above kLandmarks, which copies it when the constants of this file are initialized in
// order.
const Json kPoint = {{"x", 1}, {"y", 2}};
const Json kLandmarks = {
    {"left_eye", kPoint}, {"right_eye", kPoint}, {"nose", kPoint}, {"mouth_left", kPoint}, {"mouth_right", kPoint}};

class FaceRecognitionTaskTest : public ::testing::Test {
 protected:
  models::TaskResult run(const Json& data, const Strings& paths) {
    // The reply has to be scripted before _run() posts its request.
    harness_.server().script("POST", "/task", {FakeReply::success({{"data", data}})});
    // Kept in a member because the task takes the record by reference.
    record_ = ai_service::testing::generated_files_record(models::TaskType::FACE_RECOGNITION_TASK, paths);
    FaceRun task(record_, cls_);
    return task._run();
  }
  static fs::path result_path(const std::string& path) {
    return FaceRecognitionTask::task_class().get_result_path(FileTaskWrapper::from_file_path(path));
  }
  // Builds the whole stored file for one image; only the highlight differs between images with and
  // without faces.
  static Json item(const Json& highlight) {
    return {{"contents",
             {{{"embedding_content", nullptr},
               {"content", "test"},
               {"highlight_info", highlight},
               {"generator_type", "face_recognition"}}}}};
  }

  // Must be declared before cls_, whose initializer takes harness_.environment(); members are
  // initialized in declaration order.
  ai_service::testing::ServerTaskHarness harness_{"face-recognition-server"};
  // This descriptor leads the task to the fake server. It has no contents reader of its own, so
  // tests read results back through FaceRecognitionTask::task_class().
  tasks::TaskClassOf<FaceRun, tasks::ServerTaskClass> cls_{FaceRecognitionTask::class_name,
                                                           models::TaskType::FACE_RECOGNITION_TASK,
                                                           "face-recognition-server", harness_.environment()};
  models::TaskInfo record_;
};

// Each image is a different case: a.png is answered with two faces, b.png is answered without
// faces and also listed failed, c.png is only listed failed, and d.png is answered but cannot be
// saved.
TEST_F(FaceRecognitionTaskTest, EachAnsweredImageGetsOneItemListingItsFaces) {
  fs::create_directories(result_path("/i/d.png"));  // a folder where the result file goes
  const Json faces = {{{"feature", {0.5}}, {"age", 30}, {"landmarks", kLandmarks}}, {{"score", 2}}};
  const auto result = run({{"results", {{"/i/a.png", faces}, {"/i/b.png", Json::array()}, {"/i/d.png", faces}}},
                           {"failed_files", {"/i/c.png", "/i/b.png"}}},
                          {"/i/a.png", "/i/b.png", "/i/c.png", "/i/d.png"});

  EXPECT_TRUE(result.success);
  // The server's list comes first in its own order (c, b), then the failed save (d).
  EXPECT_EQ(ai_service::testing::failed_uuids(result), (Strings{"/i/c.png", "/i/b.png", "/i/d.png"}));
  EXPECT_EQ(harness_.server().requests_to("/task")[0].json(),
            (Json{{"files", {"/i/a.png", "/i/b.png", "/i/c.png", "/i/d.png"}}}));
  // "landmarks" is written as "landmark"; absent values as null; faces in reply order.
  const Json listed = {{{"feature", {0.5}},
                        {"age", 30},
                        {"landmark", kLandmarks},
                        {"bounding_box", nullptr},
                        {"image", nullptr},
                        {"score", nullptr}},
                       {{"feature", Json::array()},
                        {"age", nullptr},
                        {"landmark", nullptr},
                        {"bounding_box", nullptr},
                        {"image", nullptr},
                        {"score", 2}}};
  EXPECT_EQ(Json::parse(read_file(result_path("/i/a.png"))),
            item({{"highlight_type", "face_bounding_box"}, {"info", listed}}));
  // No face: still one item, located nowhere; the file is written although it is listed failed.
  EXPECT_EQ(Json::parse(read_file(result_path("/i/b.png"))), item({{"highlight_type", "unknown"}, {"info", nullptr}}));
  EXPECT_FALSE(fs::exists(result_path("/i/c.png")));
  const auto warnings = harness_.log().messages(LogLevel::WARNING);
  // Only d.png causes a warning; failures listed by the server are reported without a log line.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Failed to save face recognition result.\n"));
  EXPECT_EQ(FaceRecognitionTask::task_class()
                .get_index_contents(FileTaskWrapper::from_file_path("/i/b.png"))
                .contents[0]
                .content,
            "test");
}

TEST_F(FaceRecognitionTaskTest, AnInvalidReplyOrAnUnrequestedPathFailsTheTask) {
  // An age of 151 does not validate. The missing "failed_files" is not the cause, since the last
  // run below omits it too and gets past validation.
  EXPECT_THROW(run({{"results", {{"/j/a.png", {{{"age", 151}}}}}}}, {"/j/a.png"}),
               ai_service_common::record::ValidationError);
  EXPECT_FALSE(fs::exists(result_path("/j/a.png")));
  // Here "results" is missing, and the reply is rejected although the failed path was requested.
  EXPECT_THROW(run({{"failed_files", {"/j/a.png"}}}, {"/j/a.png"}), ai_service_common::record::ValidationError);
  EXPECT_THROW(run({{"results", {{"/j/a.png", Json::array()}, {"/elsewhere.png", Json::array()}}}}, {"/j/a.png"}),
               std::out_of_range);
  // The requested image was stored before the unknown path was reached. Sorted by path,
  // "/elsewhere.png" would have come first and stopped the run earlier, so this also shows that
  // reply order is kept.
  EXPECT_TRUE(fs::exists(result_path("/j/a.png")));
}

}  // namespace
}  // namespace ai_service::tasks::face
