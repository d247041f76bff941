/*
 * Runs the audio and video transcription tasks against two fakes, one for the transcription server
 * and one for the embedding server, and checks the stored files, the failure list, the requests
 * and the log. The fixture's run() scripts the "/task" reply, builds the record and calls _run
 * directly, and stored() reads a result back from disk. Tests that run a task build their own
 * descriptor with the harness environment, which is how the task reaches the fake server and the
 * captured log.
 */
#include "ai_service/tasks/transcription/transcription_task.h"

#include "ai_service/tasks/transcription/video_transcription_task.h"
#include "tests/support/embedding_server_sandbox.h"
#include "tests/support/file_text.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/task_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::transcription {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service::testing::read_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

// _run is protected in the task classes; this wrapper lets the fixture call it.
template <class T>
using Exposed = ai_service::testing::WithOpenRun<T>;

Json sentence(const std::string& text, double start, double end) {
  return {{"text", text}, {"start", start}, {"end", end}};
}

// The expected JSON of one stored item. embedding_content is null because the transcription task
// does not set it.
Json passage(const std::string& text, double start, double end, const std::string& generator) {
  return {{"embedding_content", nullptr},
          {"content", text},
          {"highlight_info", {{"highlight_type", "subtitle_time_span"}, {"info", {{"start", start}, {"end", end}}}}},
          {"generator_type", generator}};
}

class TranscriptionTaskTest : public ::testing::Test {
 protected:
  // The reply has to be scripted before the task runs. The record is a fixture member because the
  // task takes it by non-const reference, and the task name is copied out because the task is gone
  // once this returns.
  template <class Task>
  models::TaskResult run(const tasks::TaskClass& cls, const Json& data, const Strings& paths) {
    harness_.server().script("POST", "/task", {FakeReply::success({{"data", data}})});
    record_ = ai_service::testing::generated_files_record(cls.get_task_type().value(), paths);
    Exposed<Task> task(record_, cls);
    task_name_ = task.get_task_name();
    return task._run();
  }

  tasks::ServerTaskEnvironment environment() { return harness_.environment(); }

  // Parses the raw file instead of using the descriptor's reader, so the comparison covers the
  // exact JSON on disk.
  static Json stored(const tasks::TaskClass& cls, const std::string& path) {
    return Json::parse(read_file(cls.get_result_path(FileTaskWrapper::from_file_path(path))));
  }

  // Must stay declared ahead of harness_: members are initialised in order, and the harness
  // initialiser reads the service root.
  EmbeddingServerSandbox embedding_;
  // On the root the embedding fake published its record on, keeping that record.
  ai_service::testing::ServerTaskHarness harness_{"transcription-server", ai_service::testing::service_folders().root};
  models::TaskInfo record_;
  std::string task_name_;
};

TEST_F(TranscriptionTaskTest, PassagesAreStoredPerFileAndFailuresListedServerFirst) {
  const tasks::TaskClassOf<Exposed<TranscriptionTask>, TranscriptionTaskClass> cls(
      TranscriptionTask::class_name, models::TaskType::TRANSCRIPTION_TASK, "transcription-server",
      models::GeneratorType::TRANSCRIPTION, environment());
  // a: two short sentences that merge; b: one oversize sentence whose chunking reply is
  // malformed; c: answered and listed failed.
  embedding_.server().script(
      "POST", "/token_length",
      {FakeReply::success({{"tokens_length", {3, 4}}}), FakeReply::success({{"tokens_length", {600}}}),
       FakeReply::success({{"tokens_length", Json::array()}})});
  // This empty list is what makes the segmenting of /b.mp3 throw inside the per-file guard.
  embedding_.server().script("POST", "/chunk_texts", {FakeReply::success({{"text_chunks", Json::array()}})});
  // The token-length replies above are used up in the order the task walks these results: /a.mp3,
  // /b.mp3, /c.mp3.
  const Json data = {{"results",
                      {{"/a.mp3", {{"sentences", {sentence("hello", 12.5, 20.0), sentence("world", 21.0, 31.0)}}}},
                       {"/b.mp3", {{"sentences", {sentence("long", 0.0, 1.0)}}}},
                       {"/c.mp3", {{"sentences", Json::array()}}}}},
                     {"failed_files", {"/c.mp3"}}};

  const auto result = run<TranscriptionTask>(cls, data, {"/a.mp3", "/b.mp3", "/c.mp3"});

  EXPECT_TRUE(result.success);
  // /c.mp3 comes first because failed_files is read before the results are handled; /b.mp3 is
  // added when its segmenting throws.
  EXPECT_EQ(ai_service::testing::failed_uuids(result), (Strings{"/c.mp3", "/b.mp3"}));
  ASSERT_EQ(harness_.server().requests_to("/task").size(), 1u);
  EXPECT_EQ(harness_.server().requests_to("/task")[0].json(), (Json{{"files", {"/a.mp3", "/b.mp3", "/c.mp3"}}}));
  // The pause from 20.0 to 21.0 is 1 s and the counts add up to 3 + 4 = 7, so the two sentences
  // join and the span runs from 12.5 to 31.0.
  EXPECT_EQ(stored(cls, "/a.mp3"), (Json{{"contents", {passage("hello\nworld", 12.5, 31.0, "transcription")}}}));
  EXPECT_FALSE(fs::exists(cls.get_result_path(FileTaskWrapper::from_file_path("/b.mp3"))));
  // Being listed as failed does not stop the answered transcript, empty here, from being stored.
  EXPECT_EQ(stored(cls, "/c.mp3"), (Json{{"contents", Json::array()}}));
  const auto warnings = harness_.log().messages(LogLevel::WARNING);
  // The single warning is for /b.mp3; a failure the server lists is not logged by the task.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Failed to save result.\n"));
  EXPECT_EQ(task_name_, "TranscriptionTask:0.0.0-fake");
}

TEST_F(TranscriptionTaskTest, APathTheRequestDidNotHoldEndsTheTask) {
  const tasks::TaskClassOf<Exposed<TranscriptionTask>, TranscriptionTaskClass> cls(
      TranscriptionTask::class_name, models::TaskType::TRANSCRIPTION_TASK, "transcription-server",
      models::GeneratorType::TRANSCRIPTION, environment());
  // The unknown path stands among the results here and in failed_files below. Both lookups lie
  // outside the per-file guard, so the exception leaves _run.
  EXPECT_THROW(
      run<TranscriptionTask>(cls, {{"results", {{"/elsewhere.mp3", {{"sentences", Json::array()}}}}}}, {"/a.mp3"}),
      std::out_of_range);
  EXPECT_THROW(run<TranscriptionTask>(cls, {{"results", Json::object()}, {"failed_files", {"/x.mp3"}}}, {"/a.mp3"}),
               std::out_of_range);
}

TEST_F(TranscriptionTaskTest, TheVideoFormIsTheSameCodeUnderItsOwnTypeAndGenerator) {
  // The cast to a reference throws std::bad_cast if the video descriptor is of another kind.
  const auto& video = dynamic_cast<const TranscriptionTaskClass&>(VideoTranscriptionTask::task_class());
  EXPECT_EQ(video.name(), "VideoTranscriptionTask");
  EXPECT_EQ(video.get_task_type(), models::TaskType::VIDEO_TRANSCRIPTION_TASK);
  EXPECT_EQ(video.server_type(), "transcription-server");
  EXPECT_EQ(video.generator_type(), models::GeneratorType::VIDEO_TRANSCRIPTION);

  // Same name, type and generator as the shared video descriptor, but with the harness
  // environment. The result path agrees between the two, which is why `video` can read below what
  // `cls` wrote.
  const tasks::TaskClassOf<Exposed<VideoTranscriptionTask>, TranscriptionTaskClass> cls(
      VideoTranscriptionTask::class_name, models::TaskType::VIDEO_TRANSCRIPTION_TASK, "transcription-server",
      models::GeneratorType::VIDEO_TRANSCRIPTION, environment());
  const auto result = run<VideoTranscriptionTask>(
      cls, {{"results", {{"/v.mp4", {{"sentences", {sentence("hi", 1.0, 2.0)}}}}}}}, {"/v.mp4"});
  EXPECT_TRUE(result.success);
  EXPECT_THAT(task_name_, StartsWith("VideoTranscriptionTask:"));

  const auto file = FileTaskWrapper::from_file_path("/v.mp4");
  EXPECT_EQ(video.get_result_path(file).filename(), "video_transcription_task.ttr");
  EXPECT_EQ(stored(video, "/v.mp4"), (Json{{"contents", {passage("hi", 1.0, 2.0, "video_transcription")}}}));
  EXPECT_EQ(VideoTranscriptionTask::task_class().get_index_contents(file).contents.size(), 1u);
  // The audio form has its own result file for the same input, and a video run must not create it.
  EXPECT_FALSE(fs::exists(TranscriptionTask::task_class().get_result_path(file)));
}

}  // namespace
}  // namespace ai_service::tasks::transcription
