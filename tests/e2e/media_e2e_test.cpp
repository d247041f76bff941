// The built service indexing media in a dry run with the file cache kept: transcripts of
// audio and video, and faces of an image under the desktop-client frontend. The inference
// servers are fakes in this process, scripted with the paths the service sends.

#include "tests/fakes/fake_inference_server.h"
#include "tests/support/file_text.h"
#include "tests/support/service_outputs.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real service binary against scripted fakes and judges it by the files it leaves behind.
// A test creates and scripts its fakes first, then calls start_and_queue, which starts the service
// and posts the files, and then wait_for_reports, because indexing goes on after the POST has been
// answered. Only after that wait does it read the results in the file cache, the reports, the log
// and the requests the fakes recorded. The fakes and the service share the folder from root().
class MediaE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path work() const { return dir_ / "service"; }
  fs::path dry_run(const std::string& name) const { return root() / "dry_run" / name; }
  std::string main_log() const { return log_file_text(dir_ / "system" / "logs" / "scheduler.log"); }

  // The map holds pointers, so the returned reference stays valid while further fakes are added.
  // Use each name once per test: emplace keeps the first fake of a name and drops a later one.
  FakeInferenceServer& fake(const std::string& name) {
    FakeServerOptions options;
    options.name = name;
    options.root = root();
    options.pid = 1;  // never ended by the service: it refuses pid 1
    return *fakes_.emplace(name, std::make_unique<FakeInferenceServer>(options)).first->second;
  }

  // Starts the service under `frontend` in a dry run that keeps the file cache, and queues
  // `files`.
  void start_and_queue(const std::string& frontend, const Json& files) {
    port_ = free_loopback_port();
    // The kept cache is what lets results_named() find the .ttr files after the work is done, and
    // the dry run is what produces the .drr reports the tests wait for.
    const auto args = loopback_service_args(dir_.path(), frontend, port_,
                                            {"--dry_run", "true", "--keep_file_cache", "true",
                                             "--wait_inference_server_ready", "false", "--schedule_interval", "1"});
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work());
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
    // A 202 only says that the files were queued. Their outcome has to be read from the reports
    // later.
    const auto res = client.Post("/file-indexing", Json{{"files", files}}.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
  }

  // Waits until every one of `reports` is in the dry-run folder.
  void wait_for_reports(const std::vector<std::string>& reports) {
    // One deadline of 90 seconds covers all the reports together, not each of them. The steady
    // clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    const auto all_there = [&] {
      for (const auto& name : reports)
        if (!fs::exists(dry_run(name))) return false;
      return true;
    };
    while (!all_there()) {
      // A service that has ended can write no more reports, so the wait fails here with its output
      // instead of running to the deadline.
      ASSERT_FALSE(service_->wait_exit(0)) << service_->output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << main_log() << service_->output();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The result files of that name anywhere in the file cache.
  std::vector<fs::path> results_named(const std::string& name) const {
    std::vector<fs::path> found;
    // The iterator throws when the folder does not exist, so call this after wait_for_reports. The
    // order of the entries is unspecified, which is why the tests assert a size of 1 before they
    // use an element.
    for (const auto& entry : fs::recursive_directory_iterator(root() / "file_cache"))
      if (entry.path().filename() == name) found.push_back(entry.path());
    return found;
  }
  std::vector<std::string> dry_run_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root() / "dry_run")) names.push_back(entry.path().filename());
    return names;
  }

  // The inner braces around `task` make a JSON array of one name, as "tasks" is a list.
  static Json file(const std::string& uuid, const std::string& task) {
    return {{"uuid", uuid}, {"uuid_type", "path"}, {"orla_id", nullptr}, {"tasks", {task}}};
  }
  // The reply for one media file, keyed by its path. The first sentence ends at 2.0 and the second
  // starts at 9.0; this gap of 7 seconds is what makes the service store two passages instead of
  // one.
  static Json transcript(const std::string& path) {
    return {{"data",
             {{"results",
               {{path,
                 {{"sentences",
                   {{{"text", "hello there"}, {"start", 0.5}, {"end", 2.0}},
                    {{"text", "after a pause"}, {"start", 9.0}, {"end", 10.25}}}}}}}}}}};
  }

  // Members are destroyed in reverse order: the service first, then the fakes it talks to, and
  // last the folder that they all use. Keep this order when adding members.
  TempDir dir_;
  std::map<std::string, std::unique_ptr<FakeInferenceServer>> fakes_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(MediaE2eTest, AudioAndVideoTranscriptsAreStoredUnderTheirOwnTaskAndIndexed) {
  fake("embedding-server");
  auto& stt = fake("transcription-server");
  // The audio stage runs before the video one.
  stt.script("POST", "/task",
             {FakeReply::success(transcript("/data/talk.mp3")), FakeReply::success(transcript("/data/clip.mp4"))});
  start_and_queue(
      "Tessel", Json::array({file("/data/talk.mp3", "transcription"), file("/data/clip.mp4", "video_transcription")}));
  wait_for_reports({"talk.mp3_transcription.drr", "clip.mp4_video_transcription.drr"});

  const auto audio = results_named("transcription_task.ttr");
  ASSERT_EQ(audio.size(), 1u);
  const Json passages = Json::parse(read_file(audio[0]))["contents"];
  ASSERT_EQ(passages.size(), 2u);  // split at the pause
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(passages[0]["highlight_info"],
            (Json{{"highlight_type", "subtitle_time_span"}, {"info", {{"start", 0.5}, {"end", 2.0}}}}));
  EXPECT_EQ(passages[1]["generator_type"], "transcription");

  const auto video = results_named("video_transcription_task.ttr");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(Json::parse(read_file(video[0]))["contents"][0]["generator_type"], "video_transcription");
  // Different parent folders show that each source file has its own place in the cache, so results
  // of the two cannot overwrite each other.
  EXPECT_NE(audio[0].parent_path(), video[0].parent_path());

  const Json report = dry_run_report(root(), "talk.mp3_transcription.drr");
  EXPECT_EQ(report["status"], 0) << report;
  // One entry for each stored passage: the split at the pause carries over into the report.
  EXPECT_EQ(report["content_list"].size(), 2u);
  EXPECT_EQ(dry_run_report(root(), "clip.mp4_video_transcription.drr")["file_task_type"], "video_transcription");
  EXPECT_EQ(dry_run_files().size(), 2u);
  // The first request names the audio file alone, so the video was not sent along in the same
  // batch.
  EXPECT_EQ(stt.requests_to("/task")[0].json(), (Json{{"files", {"/data/talk.mp3"}}}));
}

TEST_F(MediaE2eTest, FacesOfAnImageGivenByPathAreStoredAsOneItem) {
  fake("embedding-server");
  auto& faces = fake("face-recognition-server");
  const Json landmarks = {{"left_eye", {{"x", 1}, {"y", 1}}},
                          {"right_eye", {{"x", 2}, {"y", 1}}},
                          {"nose", {{"x", 1}, {"y", 2}}},
                          {"mouth_left", {{"x", 1}, {"y", 3}}},
                          {"mouth_right", {{"x", 2}, {"y", 3}}}};
  // Two faces for one image. The second has a score but neither age nor landmarks, so the test
  // also covers a face with those members absent.
  faces.script(
      "POST", "/task",
      {FakeReply::success(
          {{"data", {{"results", {{"/data/face.png", {{{"age", 40}, {"landmarks", landmarks}}, {{"score", 1}}}}}}}}})});
  start_and_queue("Quorva", Json::array({file("/data/face.png", "face_recognition")}));
  wait_for_reports({"face.png_face_recognition.drr"});

  const auto stored = results_named("face_recognition_task.ttr");
  ASSERT_EQ(stored.size(), 1u);
  const Json contents = Json::parse(read_file(stored[0]))["contents"];
  ASSERT_EQ(contents.size(), 1u);
  // The scripted reply holds no such text: the service supplies this content itself, and the faces
  // are carried in highlight_info.
  EXPECT_EQ(contents[0]["content"], "test");
  EXPECT_EQ(contents[0]["highlight_info"]["highlight_type"], "face_bounding_box");
  // Both faces sit in the info list of the single item. The landmarks of the first come through
  // unchanged, though under the key "landmark" instead of the reply's "landmarks".
  ASSERT_EQ(contents[0]["highlight_info"]["info"].size(), 2u);
  EXPECT_EQ(contents[0]["highlight_info"]["info"][0]["landmark"], landmarks);
  EXPECT_THAT(main_log(), HasSubstr("File /data/face.png is not a quorva file, skip thumbnail conversion."));
  // The image was read from its own path.
  EXPECT_EQ(faces.requests_to("/task")[0].json(), (Json{{"files", {"/data/face.png"}}}));
}

TEST_F(MediaE2eTest, VideoScenesAreDescribedSceneByScene) {
  fake("embedding-server");
  auto& video = fake("video-server");
  auto& ocr = fake("ocr-server");
  auto& caption = fake("image-caption-server");
  // The image paths link the three servers: the video server returns them, and the OCR and caption
  // replies below are keyed by the same paths. A path changed here must be changed there too.
  const Json scenes = {{{"start", 0.0}, {"end", 12.48}, {"scene_image_path", "/scenes/1.jpg"}},
                       {{"start", 12.48}, {"end", 20.0}, {"scene_image_path", "/scenes/2.jpg"}}};
  video.script("POST", "/task",
               {FakeReply::success({{"video_infos", {{{"file_path", "/data/clip.mp4"}, {"scene_infos", scenes}}}},
                                    {"failed_file_paths", Json::array()}})});
  ocr.script("POST", "/task",
             {FakeReply::success({{"data", {{"results", {{"/scenes/1.jpg", "EXIT"}, {"/scenes/2.jpg", "SALE"}}}}}})});
  caption.script("POST", "/task",
                 {FakeReply::success({{"data",
                                       {{"results",
                                         {{"/scenes/1.jpg", {{"captions", {{{"text", "a door"}}}}}},
                                          {"/scenes/2.jpg", {{"captions", {{{"text", "a shop"}}}}}}}}}}})});
  start_and_queue("Tessel", Json::array({file("/data/clip.mp4", "video_scene_caption")}));
  wait_for_reports({"clip.mp4_video_scene_caption.drr"});

  ASSERT_EQ(results_named("video_scene_detect_task.ttr").size(), 1u);
  const auto info = results_named("video_scene_info_task.ttr");
  ASSERT_EQ(info.size(), 1u);
  // Each item is flattened to "generator content start", so one comparison covers kind, text, time
  // and order: scenes by time, and within a scene the caption before the OCR text.
  std::vector<std::string> items;
  const Json contents = Json::parse(read_file(info[0]))["contents"];
  for (const auto& item : contents) {
    EXPECT_EQ(item["highlight_info"]["highlight_type"], "scene_time_span");
    items.push_back(item["generator_type"].get<std::string>() + " " + item["content"].get<std::string>() + " " +
                    item["highlight_info"]["info"]["start"].dump());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"video_scene_caption a door 0.0", "video_scene_ocr EXIT 0.0",
                                             "video_scene_caption a shop 12.48", "video_scene_ocr SALE 12.48"}));
  // The scene images reach the index only through their video.
  EXPECT_EQ(dry_run_files(), std::vector<std::string>{"clip.mp4_video_scene_caption.drr"});
  // Two scenes with one caption and one OCR text each make four entries.
  EXPECT_EQ(dry_run_report(root(), "clip.mp4_video_scene_caption.drr")["content_list"].size(), 4u);
  EXPECT_THAT(main_log(), Not(HasSubstr("not finished. Delete it.")));
  // The video server is asked with a "params" list of objects, unlike the "files" list of the
  // other servers.
  EXPECT_EQ(video.requests_to("/task")[0].json()["params"][0]["input_video_path"], "/data/clip.mp4");
}

TEST_F(MediaE2eTest, AVideoWhoseSceneReplyIsInvalidIsReportedWithTheTasksOwnStatus) {
  fake("embedding-server");
  // The reply claims success but has no scene information for the requested file and lacks
  // "failed_file_paths". No OCR or caption fake is needed, as there are no scene images to send.
  fake("video-server").script("POST", "/task", {FakeReply::success({{"video_infos", Json::array()}})});
  start_and_queue("Tessel", Json::array({file("/data/clip.mp4", "video_scene_caption")}));
  wait_for_reports({"clip.mp4_video_scene_caption.drr"});
  // The stage runner fails the record's files again with 16; a failed file keeps its status.
  EXPECT_EQ(dry_run_report(root(), "clip.mp4_video_scene_caption.drr")["status"], 255);
  EXPECT_THAT(main_log(), HasSubstr("Request failed for task: "));
}

}  // namespace
}  // namespace ai_service::testing::e2e
