/*
 * Runs VideoSceneInfoTask on handmade result files and checks what it stores. store() writes scene
 * lists, caption and OCR results where the producing task classes place them, run() fills the
 * record and calls _run() directly, and stored_items() flattens the output into strings that
 * compare in order. The last test covers the generator type mapping alone and needs no files.
 */
#include "ai_service/tasks/video/video_scene_info_task.h"

#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/video/video_scene_detect_task.h"
#include "ai_service_common/utils/file_errors.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/task_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::video {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::write_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using models::GeneratorType;
using ::testing::Contains;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using InfoRun = ai_service::testing::WithOpenRun<VideoSceneInfoTask>;

// The path goes through from_file_path, as the task does for scene images, so the file lands where
// the task looks for it.
void store(const tasks::TaskClass& cls, const std::string& path, const Json& content) {
  write_file(cls.get_result_path(FileTaskWrapper::from_file_path(path)), content.dump(4));
}

// The double parameters matter to the expected text: an end given as 30 is stored as 30.0.
Json scene(double start, double end, const std::string& image) {
  return {{"start", start}, {"end", end}, {"scene_image_path", image}};
}

// The highlight starts as "unknown" with null info, so a time span seen in the output must have
// been set by the task.
Json ocr_item(const std::string& text, const std::string& generator) {
  return {{"embedding_content", "embed " + text},
          {"content", text},
          {"highlight_info", {{"highlight_type", "unknown"}, {"info", nullptr}}},
          {"generator_type", generator}};
}

// The scene contents stored for `video`: per item "<generator> <text> <start>-<end>".
Strings stored_items(const std::string& video) {
  Strings out;
  // Parses the raw file instead of using the class's reader, which checks the stored JSON form
  // itself.
  const auto stored = Json::parse(
      read_file(VideoSceneInfoTask::task_class().get_result_path(FileTaskWrapper::from_file_path(video))))["contents"];
  for (const auto& item : stored) {
    EXPECT_EQ(item["highlight_info"]["highlight_type"], "scene_time_span");
    const auto& span = item["highlight_info"]["info"];
    out.push_back(item["generator_type"].get<std::string>() + " " + item["content"].get<std::string>() + " " +
                  span["start"].dump() + "-" + span["end"].dump());
  }
  return out;
}

class VideoSceneInfoTaskTest : public ::testing::Test {
 protected:
  // Clears results left by an earlier test, which could otherwise stand in for a file that a test
  // expects to be missing.
  void SetUp() override { fs::remove_all(ai_service::testing::service_folders().root / "file_cache"); }

  models::TaskResult run(const Strings& videos) {
    // Emptied first because one test calls run() twice on the same record.
    record_.files = {};
    for (const auto& path : videos) record_.files.insert(FileTaskWrapper::from_file_path(path));
    // _run() is protected in the task; the InfoRun wrapper makes it callable here.
    InfoRun task(record_);
    return task._run();
  }

  const tasks::TaskClass& detect_ = VideoSceneDetectTask::task_class();
  const tasks::TaskClass& caption_ = image::ImageCaptionTask::task_class();
  const tasks::TaskClass& ocr_ = ocr::OcrTask::task_class();
  ai_service::testing::LogCapture log_{"scheduler"};
  models::TaskInfo record_;
};

TEST_F(VideoSceneInfoTaskTest, ScenesGiveTheirCaptionThenOcrItemsWithTheirTimeSpan) {
  const Json box = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};
  // The first and third scenes share an image, so its four items must appear twice, once with
  // 0.0-12.48 and once with 20.5-30.0. With two items from the second scene, ten are expected.
  store(
      detect_, "/v/a.mp4",
      {{"file_path", "/v/a.mp4"},
       {"scene_infos", {scene(0.0, 12.48, "/s/1.jpg"), scene(12.48, 20.5, "/s/2.jpg"), scene(20.5, 30, "/s/1.jpg")}}});
  // The caption has a bounding box, yet its stored item must still carry the scene's time span.
  store(caption_, "/s/1.jpg",
        {{"captions", {{{"text", "a cat"}, {"ratio_bounding_box", {box}}}}},
         {"object_infos", {{{"text", "cat"}}}},
         {"region_infos", {{{"text", "a mat"}}}}});
  store(ocr_, "/s/1.jpg", {{"contents", {ocr_item("EXIT", "image_ocr")}}});
  store(caption_, "/s/2.jpg", {{"captions", {{{"text", ""}}}}});  // nothing with text
  store(ocr_, "/s/2.jpg", {{"contents", {ocr_item("SALE", "image_ocr"), ocr_item("note", "plain_text")}}});
  // A video without scenes is stored empty; one whose scene image lacks OCR fails alone.
  store(detect_, "/v/empty.mp4", {{"file_path", "/v/empty.mp4"}, {"scene_infos", Json::array()}});
  // The first scene is complete and the second is not, so the later check that no file exists
  // shows that partial contents are not stored.
  store(detect_, "/v/b.mp4",
        {{"file_path", "/v/b.mp4"}, {"scene_infos", {scene(0, 1, "/s/1.jpg"), scene(1, 2, "/s/3.jpg")}}});
  // The caption result exists but is empty, which leaves the absent OCR result as the cause of the
  // failure.
  store(caption_, "/s/3.jpg", Json::object());

  const auto result = run({"/v/a.mp4", "/v/empty.mp4", "/v/b.mp4"});

  EXPECT_TRUE(result.success);
  EXPECT_EQ(ai_service::testing::failed_uuids(result), Strings{"/v/b.mp4"});
  // The parentheses around Strings keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(stored_items("/v/a.mp4"), (Strings{
                                          "video_scene_caption a cat 0.0-12.48",
                                          "video_scene_object_detection cat 0.0-12.48",
                                          "video_scene_region_info a mat 0.0-12.48",
                                          "video_scene_ocr EXIT 0.0-12.48",
                                          "video_scene_ocr SALE 12.48-20.5",
                                          "plain_text note 12.48-20.5",  // not an image type: kept
                                          "video_scene_caption a cat 20.5-30.0",
                                          "video_scene_object_detection cat 20.5-30.0",
                                          "video_scene_region_info a mat 20.5-30.0",
                                          "video_scene_ocr EXIT 20.5-30.0",
                                      }));
  const auto contents =
      VideoSceneInfoTask::task_class().get_index_contents(FileTaskWrapper::from_file_path("/v/a.mp4")).contents;
  // Index 3 is the first scene's OCR item, after its caption, object and region items.
  // stored_items() leaves out the embedding text, so it is checked here.
  EXPECT_EQ(contents[3].embedding_content, "embed EXIT");
  EXPECT_TRUE(stored_items("/v/empty.mp4").empty());
  EXPECT_FALSE(
      fs::exists(VideoSceneInfoTask::task_class().get_result_path(FileTaskWrapper::from_file_path("/v/b.mp4"))));
  EXPECT_THAT(log_.messages(LogLevel::ERROR), Contains(HasSubstr("Failed to merge content for video: ")));
}

TEST_F(VideoSceneInfoTaskTest, AVideoWithoutItsSceneListEndsTheTask) {
  // No scene list was stored, so loading throws before the per-video try is reached.
  EXPECT_THROW(run({"/v/none.mp4"}), ai_service_common::utils::FileNotFoundError);
  // A scene list naming another video than the one it was stored for.
  store(detect_, "/v/a.mp4", {{"file_path", "/v/other.mp4"}, {"scene_infos", Json::array()}});
  // The list of /v/a.mp4 loads, but looking up /v/other.mp4 among the requested files fails, and
  // that lookup is outside the try.
  EXPECT_THROW(run({"/v/a.mp4"}), std::out_of_range);
}

TEST(VideoSceneInfoGeneratorTest, ImageTypesBecomeTheirVideoFormOthersStay) {
  EXPECT_EQ(VideoSceneInfoTask::_convert_generator_type(GeneratorType::IMAGE_OCR), GeneratorType::VIDEO_SCENE_OCR);
  EXPECT_EQ(VideoSceneInfoTask::_convert_generator_type(GeneratorType::IMAGE_REGION_INFO),
            GeneratorType::VIDEO_SCENE_REGION_INFO);
  // Takes the default branch: a document's OCR type is returned as it came, although it also
  // concerns an image.
  EXPECT_EQ(VideoSceneInfoTask::_convert_generator_type(GeneratorType::DOCUMENT_IMAGE_OCR),
            GeneratorType::DOCUMENT_IMAGE_OCR);
}

}  // namespace
}  // namespace ai_service::tasks::video
