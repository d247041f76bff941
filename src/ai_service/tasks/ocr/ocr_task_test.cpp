/*
 * Runs OcrTask against scripted OCR replies and a fake embedding server, then checks the stored
 * files, the failure list and the requests sent. A test first scripts a reply with answer, then
 * calls run, which refills the shared record and executes _run directly, and finally reads results
 * back by path. The cases cover how boxes are stored, the exact chunk size limit, dropped chunks,
 * failures of single files and errors that end the whole task.
 */
#include "ai_service/tasks/ocr/ocr_task.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/embedding_server_sandbox.h"
#include "tests/support/file_tasks.h"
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

namespace ai_service::tasks::ocr {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::failed_uuids;
using ai_service::testing::read_file;
using ai_service_common::utils::LogLevel;
using managers::FileTaskWrapper;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Strings = std::vector<std::string>;

using OcrRun = ai_service::testing::WithOpenRun<OcrTask>;

const Json kBox = {{"x_min", 0.1}, {"y_min", 0.2}, {"x_max", 0.5}, {"y_max", 0.6}};

// Null boxes stand for "unknown"; an empty array is not null and so gives a box highlight with an
// empty list. The tests rely on that difference.
Json item(const std::string& text, const Json& boxes = nullptr) {
  const Json highlight = boxes.is_null() ? Json{{"highlight_type", "unknown"}, {"info", nullptr}}
                                         : Json{{"highlight_type", "ratio_bounding_box"}, {"info", boxes}};
  return {{"embedding_content", nullptr}, {"content", text}, {"highlight_info", highlight}, {"generator_type", "image_ocr"}};
}

Json chunk(const std::string& text, int tokens) {
  return {{"text", text}, {"start_index", 0}, {"end_index", 1}, {"token_count", tokens}};
}

// Chunk size 4 (so 6 tokens at most per embedded chunk), the fake embedding server cutting
// every 2 words, and a fake OCR server under the same root.
class OcrTaskTest : public ::testing::Test {
 protected:
  OcrTaskTest() : embedding_(2) {
    embedding_.settings().set_env("CHUNK_SIZE", "4");
    // The folder root is shared between tests, so cached files from an earlier one are removed
    // before the next starts.
    fs::remove_all(ai_service::testing::service_folders().root / "file_cache");
    FakeServerOptions options;
    // The same name is passed to cls_ below; the two must stay equal.
    options.name = "ocr-server";
    options.root = ai_service::testing::service_folders().root;
    ocr_ = std::make_unique<FakeInferenceServer>(options);
  }

  void answer(const Json& results, const Json& failed_files = Json::array()) {
    ocr_->script("POST", "/task",
                 {FakeReply::success({{"data", {{"results", results}, {"failed_files", failed_files}}}})});
  }

  models::TaskResult run(const std::vector<models::FileTaskBase>& files) {
    // Some tests call run more than once, so files of the previous call must not stay in the
    // record.
    record_.files = {};
    for (const auto& file : files) record_.files.insert(file);
    // The task is built from a reference to record_, which as a fixture member outlives it.
    OcrRun task(record_, cls_);
    return task._run();
  }
  models::TaskResult run(const Strings& paths) {
    std::vector<models::FileTaskBase> files;
    for (const auto& path : paths) files.push_back(FileTaskWrapper::from_file_path(path));
    return run(files);
  }

  // Uses OcrTask's static descriptor, as _run does when saving, rather than cls_, which supplies
  // the fake environment.
  static fs::path result_path(const std::string& path) {
    return OcrTask::task_class().get_result_path(FileTaskWrapper::from_file_path(path));
  }
  static Json result_of(const std::string& path) { return Json::parse(read_file(result_path(path))); }

  EmbeddingServerSandbox embedding_;
  std::unique_ptr<FakeInferenceServer> ocr_;
  ai_service::testing::LogCapture log_;
  tasks::PosixProcessUtils processes_;
  // Holds pointers to the clock, processes_ and the logger, so it is declared after them: members
  // are built in declaration order and destroyed in reverse.
  tasks::TaskClassOf<OcrRun, tasks::ServerTaskClass> cls_{
      OcrTask::class_name, models::TaskType::OCR_TASK, "ocr-server",
      tasks::ServerTaskEnvironment{&embedding_.clock(), &processes_, &log_.logger()}};
  models::TaskInfo record_;
};

// "no-boxes" and "absent" carry the same text and differ only in whether the box list is present,
// which must show in the stored highlight.
TEST_F(OcrTaskTest, EachShortTextIsOneItemLocatedByItsBoxesOrUnknown) {
  answer({{"/o/plain.png", "hello"},
          {"/o/boxed.png", {{"text", "a sign"}, {"confidence", 0.9}, {"ratio_bounding_box", Json::array({kBox})}}},
          {"/o/no-boxes.png", {{"text", "faint"}, {"ratio_bounding_box", Json::array()}}},
          {"/o/absent.png", {{"text", "faint"}}},
          {"/o/empty.png", ""}});
  const auto result = run(Strings{"/o/plain.png", "/o/boxed.png", "/o/no-boxes.png", "/o/absent.png", "/o/empty.png"});

  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.failed_file_list.empty());
  const auto tasks_sent = ocr_->requests_to("/task");
  ASSERT_EQ(tasks_sent.size(), 1u);
  // The paths go out sorted, not in the order given to run: "/o/plain.png" was passed first and is
  // sent last.
  EXPECT_EQ(tasks_sent[0].json(),
            (Json{{"files", {"/o/absent.png", "/o/boxed.png", "/o/empty.png", "/o/no-boxes.png", "/o/plain.png"}}}));
  // Compared as raw text to fix the file's exact form: four-space indents, key order and no final
  // line break. The checks below compare parsed JSON.
  EXPECT_EQ(read_file(result_path("/o/plain.png")),
            "{\n    \"contents\": [\n        {\n            \"embedding_content\": null,\n            \"content\": "
            "\"hello\",\n            \"highlight_info\": {\n                \"highlight_type\": \"unknown\",\n       "
            "         \"info\": null\n            },\n            \"generator_type\": \"image_ocr\"\n        }\n    ]\n}");
  EXPECT_EQ(result_of("/o/boxed.png"), (Json{{"contents", {item("a sign", Json::array({kBox}))}}}));
  EXPECT_EQ(result_of("/o/no-boxes.png"), (Json{{"contents", {item("faint", Json::array())}}}));
  EXPECT_EQ(result_of("/o/absent.png"), (Json{{"contents", {item("faint")}}}));
  EXPECT_EQ(result_of("/o/empty.png"), (Json{{"contents", {item("")}}}));
  // One token-length call for all texts; nothing is long, so nothing is chunked.
  EXPECT_THAT(embedding_.paths(), ElementsAre("/acquire_resource", "/token_length", "/release_resource"));
}

TEST_F(OcrTaskTest, ExactlyChunkSizeTokensIsOneItemOneMoreIsCutAndEveryPieceKeepsTheImageBoxes) {
  // One word counts as one token here, so with a chunk size of 4 the five-word texts are long and
  // the four-word text is not.
  answer({{"/c/five.png", {{"text", "w1 w2 w3 w4 w5"}, {"confidence", 0.5}, {"ratio_bounding_box", Json::array({kBox})}}},
          {"/c/four.png", "w1 w2 w3 w4"},
          {"/c/plain-long.png", "p1 p2 p3 p4 p5"}});
  const auto result = run(Strings{"/c/five.png", "/c/four.png", "/c/plain-long.png"});
  EXPECT_TRUE(result.failed_file_list.empty());
  EXPECT_EQ(result_of("/c/four.png"), (Json{{"contents", {item("w1 w2 w3 w4")}}}));
  // Cutting every 2 words splits five words into 2, 2 and 1, and each of the three items repeats
  // the image's box.
  EXPECT_EQ(result_of("/c/five.png"), (Json{{"contents", {item("w1 w2", Json::array({kBox})), item("w3 w4", Json::array({kBox})), item("w5", Json::array({kBox}))}}}));
  EXPECT_EQ(result_of("/c/plain-long.png"), (Json{{"contents", {item("p1 p2"), item("p3 p4"), item("p5")}}}));
  // Each embedding call acquires and releases the server on its own, hence two rounds: one for
  // lengths, one for chunks.
  EXPECT_THAT(embedding_.paths(), ElementsAre("/acquire_resource", "/token_length", "/release_resource",
                                              "/acquire_resource", "/chunk_texts", "/release_resource"));
  // Both long texts share one request, and the four-token text is left out of it.
  EXPECT_EQ(embedding_.server().requests_to("/chunk_texts")[0].json()["texts"], (Json{"w1 w2 w3 w4 w5", "p1 p2 p3 p4 p5"}));
}

TEST_F(OcrTaskTest, ChunksAtTheEmbeddingLimitAreDroppedAndALongTextLeftWithoutAnyHasAnEmptyResult) {
  answer({{"/d/part.png", "a b c d e"}, {"/d/gone.png", "f g h i j"}});
  // Overrides the fake's own cutting with set token counts. The limit is 6, so the chunk of 5 is
  // kept and both chunks of 6 are dropped, which leaves the second text with none.
  embedding_.server().script("POST", "/chunk_texts",
                             {FakeReply::success({{"text_chunks", {{chunk("keep", 5), chunk("drop", 6)}, {chunk("all", 6)}}}})});
  const auto result = run(Strings{"/d/part.png", "/d/gone.png"});

  // A long text whose chunks are all dropped leaves an empty result, not a failure.
  EXPECT_TRUE(result.failed_file_list.empty());
  EXPECT_EQ(result_of("/d/part.png"), (Json{{"contents", {item("keep")}}}));
  EXPECT_EQ(result_of("/d/gone.png"), (Json{{"contents", Json::array()}}));
}

TEST_F(OcrTaskTest, ServerFailuresComeFirstThenFilesWhoseResultCannotBeSaved) {
  // "/f/c.png" is both answered and listed as failed, and the failed list is deliberately out of
  // path order to show that the reply's order is kept.
  answer({{"/f/a.png", "x"}, {"/f/c.png", "y"}, {"/f/d.png", "z"}}, {"/f/c.png", "/f/b.png"});
  fs::create_directories(result_path("/f/d.png"));  // a folder where the result file goes
  const auto result = run(Strings{"/f/a.png", "/f/b.png", "/f/c.png", "/f/d.png"});

  EXPECT_TRUE(result.success);
  // Files made from a path have that path as their uuid, so the two can be compared. The save
  // failure of "/f/d.png" comes last because saving follows the reading of the reply.
  EXPECT_EQ(failed_uuids(result), (Strings{"/f/c.png", "/f/b.png", "/f/d.png"}));
  // Answered and failed both: the result is still kept.
  EXPECT_EQ(result_of("/f/c.png"), (Json{{"contents", {item("y")}}}));
  EXPECT_EQ(result_of("/f/a.png"), (Json{{"contents", {item("x")}}}));
  EXPECT_FALSE(fs::exists(result_path("/f/b.png")));
  const auto warnings = log_.messages(LogLevel::WARNING);
  // Only the failed save is logged; the two failures named by the server add no warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Failed to save result. Error\n"));
}

TEST_F(OcrTaskTest, AFileWithoutAPathOrAReplyNamingAnotherPathFailsTheTask) {
  // A content file whose extracted path is not known yet.
  managers::get_file_queue_manager().add_files(std::vector<models::FileTaskBase>{
      ai_service::testing::file_task("content-without-path", models::UuidType::KESTROVA_CONTENT_UUID,
                                     {models::FileTaskType::IMAGE_OCR})});
  const auto without_path = ai_service::testing::file_task("content-without-path", models::UuidType::KESTROVA_CONTENT_UUID);
  // The second file is valid, yet it is not sent either: the error comes while the request is
  // being built, before anything is posted.
  EXPECT_THROW(run(std::vector<models::FileTaskBase>{without_path, FileTaskWrapper::from_file_path("/u/a.png")}),
               ai_service_common::record::ValidationError);
  EXPECT_TRUE(ocr_->requests_to("/task").empty());

  answer({{"/u/a.png", "x"}}, {"/elsewhere.png"});
  // The unknown path is in failed_files, which is read before any result is saved, so even the
  // good answer for "/u/a.png" leaves no file.
  EXPECT_THROW(run(Strings{"/u/a.png"}), std::out_of_range);
  EXPECT_FALSE(fs::exists(result_path("/u/a.png")));

  // Results before the stranger stay.
  answer({{"/u/a.png", "x"}, {"/elsewhere.png", "y"}});
  // Here the unknown path is among the results. Looking it up fails inside the save loop, and the
  // catch block's second lookup throws out of _run, after "/u/a.png" has been written.
  EXPECT_THROW(run(Strings{"/u/a.png"}), std::out_of_range);
  EXPECT_EQ(result_of("/u/a.png"), (Json{{"contents", {item("x")}}}));
}

}  // namespace
}  // namespace ai_service::tasks::ocr
