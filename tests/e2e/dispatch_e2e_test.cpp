// The built service dispatching queued files, as a client and an operator see it: dry-run
// reports of the files it cannot dispatch, and the stage runner's lines in the main log.
// The embedding and OCR servers are fake programs under the service root; the stages after
// the dispatch fail their files, which does not matter here.

#include "tests/fakes/fake_program.h"
#include "tests/support/file_text.h"
#include "tests/support/service_outputs.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class DispatchE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path work() const { return dir_ / "service"; }
  fs::path main_log() const { return dir_ / "system" / "logs" / "scheduler.log"; }

  void SetUp() override {
    fs::create_directories(root());
    embedding_ = start_fake("embedding-server");
    ocr_ = start_fake("ocr-server");
    port_ = free_loopback_port();
    const auto args =
        loopback_service_args(dir_.path(), "Rovozo", port_, {"--dry_run", "true", "--schedule_interval", "1"});
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work());
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
  }

  std::unique_ptr<FakeProgram> start_fake(const std::string& name) {
    return std::make_unique<FakeProgram>(fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
                                         std::vector<std::string>{"--name", name, "--root", root().string(), "--host",
                                                                  "127.0.0.1", "--port", "0"});
  }

  int post(const std::string& path, const Json& body) {
    auto client = loopback_client(port_, 30);
    auto res = client.Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res) << path;
    return res ? res->status : 0;
  }
  static Json file(const std::string& uuid, std::vector<std::string> tasks, const std::string& uuid_type = "path") {
    return Json{{"uuid", uuid}, {"uuid_type", uuid_type}, {"orla_id", nullptr}, {"tasks", tasks}};
  }

  std::string log_text() const { return log_file_text(main_log()); }
  std::size_t count_in_log(const std::string& line) const { return count_in_log_file(main_log(), line); }
  void wait_for_rounds(std::size_t rounds) {
    ASSERT_TRUE(testing::wait_for_rounds(main_log(), rounds)) << log_text() << service_->output();
  }
  Json report(const std::string& name) const { return dry_run_report(root(), name); }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<FakeProgram> embedding_;
  std::unique_ptr<FakeProgram> ocr_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(DispatchE2eTest, UndispatchableFilesAreReportedAndTheRestRunInRecordsOfTheirBatchSize) {
  // Transcription is switched off: the audio and video handlers say so once per dispatch,
  // though no audio or video file is queued.
  ASSERT_EQ(post("/task-config", Json{{"stt", {{"enabled", false}}}}), 200);
  Json files = Json::array({file("/data/book.epub", {"document_text"}), file("/data/pic.png", {"document_text"}),
                            file("/data/both.png", {"image_ocr", "document_text"}),
                            file("/data/report.docx", {"document_text", "document_image_ocr"}),
                            file("quorva-file-1", {"image_ocr"}, "quorva_uuid")});
  for (int i = 0; i < 6; ++i) files.push_back(file("/data/img" + std::to_string(i) + ".png", {"image_ocr"}));
  ASSERT_EQ(post("/file-indexing", Json{{"files", files}}), 202);
  wait_for_rounds(1);

  const auto failure = [](const std::string& uuid, int status, const std::string& kind) {
    return Json{{"permanent_id", uuid}, {"indexed_sync_id", 0},       {"status", status},
                {"content_list", Json::array()}, {"file_task_type", kind}};
  };
  EXPECT_EQ(report("book.epub_document_text.drr"), failure("/data/book.epub", 1, "document_text"));
  EXPECT_EQ(report("pic.png_document_text.drr"), failure("/data/pic.png", 7, "document_text"));
  EXPECT_EQ(report("both.png_unknown_task_type.drr"), failure("/data/both.png", 7, "unknown_task_type"));
  EXPECT_EQ(report("quorva-file-1_image_ocr.drr"), failure("quorva-file-1", 3, "image_ocr"));
  EXPECT_FALSE(fs::exists(root() / "dry_run" / "both.png_image_ocr.drr"));
  // No desktop client parses the document: both of its kinds fail with the conversion's
  // status, not only the one its conversion copy carried.
  EXPECT_EQ(report("report.docx_document_text.drr"), failure("/data/report.docx", 5, "document_text"));
  EXPECT_EQ(report("report.docx_document_image_ocr.drr"), failure("/data/report.docx", 5, "document_image_ocr"));
  // One conversion record for the document whatever its kinds; six images in batches of 4.
  EXPECT_EQ(count_in_log("Running task type: document_convert_task. Task number: 1"), 1u) << log_text();
  EXPECT_EQ(count_in_log("Running task type: ocr_task. Task number: 2"), 1u) << log_text();
  EXPECT_EQ(count_in_log("Skipping transcription due to stt disabled"), 1u);
  EXPECT_EQ(count_in_log("Skipping video_transcription due to stt disabled"), 1u);
  EXPECT_EQ(count_in_log("All audio tasks are disabled by configuration"), 1u);

  // A changed round size changes the batch size from the next round on: 80 gives 5.
  write_file(work() / ".env", "MAX_FILES_ONE_RUN=80\n");
  files = Json::array();
  for (int i = 0; i < 10; ++i) files.push_back(file("/data/next" + std::to_string(i) + ".png", {"image_ocr"}));
  ASSERT_EQ(post("/file-indexing", Json{{"files", files}}), 202);
  wait_for_rounds(2);
  EXPECT_EQ(count_in_log("Running task type: ocr_task. Task number: 2"), 2u) << log_text();
  EXPECT_EQ(count_in_log("Running task type: ocr_task. Task number: 3"), 0u);
  EXPECT_EQ(count_in_log("Skipping transcription due to stt disabled"), 2u);
}

}  // namespace
}  // namespace ai_service::testing::e2e
