/*
 * Pins the JSON forms of the scene detection records by comparing whole compact texts, so a
 * renamed, reordered or dropped member fails a test. Requests and stored results are checked in
 * the first test, server replies in the second. Malformed replies are compared by failure location
 * and message.
 */
#include "ai_service_common/models/video_task.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

TEST(VideoTaskTest, RequestAndStoredVideoInfoForms) {
  const VideoTaskParams request{{{"/v/a.mp4", "/cache/a"}}};
  EXPECT_EQ(record::dump_compact(record::to_json(request)),
            R"({"params":[{"input_video_path":"/v/a.mp4","output_scene_dir":"/cache/a"}]})");
  EXPECT_EQ(record::dump_compact(record::to_json(VideoTaskParams{})), R"({"params":[]})");

  // The second scene ends before it starts (2.5 to 1) and has an empty image path, and it still
  // reads back equal: the record checks presence and type, not sense.
  const VideoInfo info{"/v/a.mp4", {{0, 2.5, "/cache/a/0.jpg"}, {2.5, 1, ""}}};
  EXPECT_EQ(record::from_json_text<VideoInfo>(record::dump_file_form(record::to_json(info))), info);
  EXPECT_EQ(testing::round_trip<VideoInfo>(R"({"scene_infos": [], "file_path": ""})"),
            R"({"file_path":"","scene_infos":[]})");
}

TEST(VideoTaskResponseTest, ReadsRepliesWhole) {
  const auto reply = record::from_json_text<VideoTaskResponse>(
      R"({"status": "success", "video_infos": [{"file_path": "/a", "scene_infos": [{"start": 1, "end": 2,)"
      R"( "scene_image_path": "/s.jpg"}]}], "failed_file_paths": ["/b", "/c", "/b"]})");
  EXPECT_EQ(reply.failed_file_paths.size(), 2u);
  // The base fields come first, with message and error_code filled in although the reply omits
  // them. The integers 1 and 2 come back as 1.0 and 2.0 because the span is held in doubles.
  EXPECT_EQ(record::dump_compact(record::to_json(reply)),
            R"({"status":"success","message":"","error_code":0,"video_infos":[{"file_path":"/a",)"
            R"("scene_infos":[{"start":1.0,"end":2.0,"scene_image_path":"/s.jpg"}]}],"failed_file_paths":["/b","/c"]})");
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // An error status excuses nothing: both lists must be present, though they may be empty.
  const Case cases[] = {
      {R"({"status": "error", "video_infos": [], "failed_file_paths": []})", {}},
      {R"({"status": "success", "video_infos": []})", {{R"(["failed_file_paths"])", "Field required"}}},
      {R"({"status": "success", "failed_file_paths": [], "video_infos": [{"file_path": "/a",)"
       R"( "scene_infos": [{"start": 0, "end": 1}]}]})",
       {{R"(["video_infos",0,"scene_infos",0,"scene_image_path"])", "Field required"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<VideoTaskResponse>(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace ai_service_common::models
