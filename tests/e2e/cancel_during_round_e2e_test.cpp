// Cancelling files over HTTP while a round works on them, as a client does it: the service
// under Tessel with a fake OCR server that takes its time, so that the round is in the
// middle of its OCR stage when the cancel arrives. What the listing shows at once, what the
// receiver gets at the end of the round and what stays queued afterwards; and a SIGTERM
// that arrives in the middle of the round.

#include "tests/e2e/indexing_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

namespace ai_service::testing::e2e {
namespace {

constexpr double kSlowSeconds = 2.0;

class CancelDuringRoundE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = (dir_ / "data" / "a.png").string();
    b_ = (dir_ / "data" / "b.png").string();
    c_ = (dir_ / "data" / "c.png").string();
    run_ = std::make_unique<IndexingRun>(dir_.path(), "Tessel");
  }

  // Starts the peers and the service. The OCR server answers with the texts of the images
  // each request names; `ocr_script` and `embedding_script` come on top.
  void start(const Json& ocr_script, const Json& embedding_script = Json::array()) {
    run_->start_inference_server("embedding-server", Json::object(), embedding_script);
    run_->start_inference_server("ocr-server", {{a_, "TEXT OF A"}, {b_, "TEXT OF B"}, {c_, "TEXT OF C"}}, ocr_script);
    run_->start_receiver();
    run_->start_service();
  }
  // The first OCR request (a and b) is answered after a while, later ones at once.
  void start_with_slow_ocr() {
    const Json first = {{"json", {{"status", "success"}, {"message", ""}, {"error_code", 0},
                                  {"data", {{"results", {{a_, "TEXT OF A"}, {b_, "TEXT OF B"}}},
                                            {"failed_files", Json::array()}}}}},
                        {"delay", kSlowSeconds}};
    start(Json{{"method", "POST"}, {"path", "/task"}, {"replies", {first}}});
  }

  // Waits until the round's OCR stage works on `file`.
  void wait_until_in_progress(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const Json listing = run_->progress();
      if (listing.contains(file) && listing[file]["image_ocr"]["status"] == "in_progress") return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << listing << run_->main_log();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The (file, task kind) pairs the receiver got index data for, and the pairs it got
  // without content (failure reports).
  std::set<std::string> delivered(bool with_content) const {
    std::set<std::string> pairs;
    for (const auto& message : run_->tessel_messages()) {
      for (const auto& record : message["data"]["files"]) {
        if (record["content_list"].empty() == with_content) continue;
        pairs.insert(record["permanent_id"].get<std::string>() + " " + record["file_task_type"].get<std::string>());
      }
    }
    return pairs;
  }

  int send_delete(const std::string& path) {
    auto http = run_->client();
    const auto res = http.Delete(path);
    EXPECT_TRUE(res) << path;
    if (!res) return 0;
    EXPECT_EQ(res->body, R"({"status":"success","message":"","error_code":0})");
    return res->status;
  }

  TempDir dir_;
  std::string a_, b_, c_;
  std::unique_ptr<IndexingRun> run_;
};

TEST_F(CancelDuringRoundE2eTest, AFileCancelledInItsRoundLeavesTheListingAtOnceAndIsNeitherIndexedNorReported) {
  start_with_slow_ocr();
  run_->queue({IndexingRun::file(a_, {"image_ocr"}), IndexingRun::file(b_, {"image_ocr"})});
  wait_until_in_progress(a_);

  // Queued again while it is worked on: nothing new, so refused with the entry listed.
  auto http = run_->client();
  const auto again = http.Post("/file-indexing", Json{{"files", {IndexingRun::file(b_, {"image_ocr"})}}}.dump(),
                               "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(Json::parse(again->body)["data"]["files_already_queued"][0]["uuid"], b_) << again->body;

  EXPECT_EQ(send_delete("/file-indexing/" + a_), 202);
  const Json listing = run_->progress();
  EXPECT_FALSE(listing.contains(a_)) << listing;
  EXPECT_EQ(listing[b_]["image_ocr"]["status"], "in_progress") << listing;
  EXPECT_EQ(http.Get("/file-indexing/" + a_)->status, 404);
  // Cancelled twice: the second finds nothing queued.
  EXPECT_EQ(http.Delete("/file-indexing/" + a_)->status, 404);

  run_->wait_until_idle(30);
  EXPECT_EQ(delivered(true), std::set<std::string>{b_ + " image_ocr"}) << run_->main_log();
  EXPECT_EQ(delivered(false), std::set<std::string>{}) << run_->main_log();
  EXPECT_NE(run_->main_log().find("File " + a_ + " not found in file queue."), std::string::npos) << run_->main_log();
}

TEST_F(CancelDuringRoundE2eTest, SigtermInTheMiddleOfARoundEndsWithStatusZeroOnceTheRoundIsDone) {
  start_with_slow_ocr();
  run_->queue({IndexingRun::file(a_, {"image_ocr"}), IndexingRun::file(b_, {"image_ocr"})});
  wait_until_in_progress(a_);

  ASSERT_EQ(::kill(run_->service().pid(), SIGTERM), 0);
  const auto status = run_->service().wait_exit(20);
  ASSERT_TRUE(status) << run_->main_log();
  EXPECT_EQ(*status, 0) << run_->service().output();
  EXPECT_EQ(delivered(true), (std::set<std::string>{a_ + " image_ocr", b_ + " image_ocr"})) << run_->main_log();
  EXPECT_EQ(Json::parse(read_file(run_->root() / "indexing_file_queue"))["files"], Json::object());
  EXPECT_TRUE(run_->file_cache_files().empty());
}

TEST_F(CancelDuringRoundE2eTest, FilesQueuedAfterCancellingAllInARoundAreIndexedInTheNextOne) {
  start_with_slow_ocr();
  run_->queue({IndexingRun::file(a_, {"image_ocr"}), IndexingRun::file(b_, {"image_ocr"})});
  wait_until_in_progress(a_);

  EXPECT_EQ(send_delete("/file-indexing"), 202);
  EXPECT_EQ(run_->progress(), Json::object());
  // Queued again while the cancelled round still runs, and a new file with it.
  run_->queue({IndexingRun::file(c_, {"image_ocr"}), IndexingRun::file(a_, {"image_ocr"})});

  run_->wait_until_idle(30, {}, [&] { return delivered(true).size() >= 2; });
  EXPECT_EQ(delivered(true), (std::set<std::string>{a_ + " image_ocr", c_ + " image_ocr"})) << run_->main_log();
  // Nothing of the cancelled round is indexed. The file queued again is queued at the
  // round's end, so its cancelled pairs (every task kind) are reported; b's are not.
  const auto reported = delivered(false);
  EXPECT_EQ(reported.size(), 11u) << run_->main_log();
  EXPECT_TRUE(reported.contains(a_ + " image_ocr"));
  for (const auto& pair : reported) EXPECT_EQ(pair.rfind(a_ + " ", 0), 0u) << pair;
  // Nothing is left queued.
  EXPECT_EQ(send_delete("/file-indexing"), 200);
}

// Cancelled while its round works on an earlier stage: no task has touched the file yet, so
// the cancel answers 200, and the OCR task that holds it with another image leaves it out.
TEST_F(CancelDuringRoundE2eTest, AFileCancelledBeforeAnyTaskReachedItLeavesItsBatchMatesAlone) {
  const std::string text = (dir_ / "data" / "t.txt").string();
  write_file(text, "some notes");
  // The plain-text index stage runs before the OCR stage; its first embedding takes a while.
  const Json slow = {{"json", {{"status", "success"}, {"message", ""}, {"error_code", 0},
                               {"embeddings", {{1.0, 0.5, 0.25, 0.125}}}}},
                     {"delay", kSlowSeconds}};
  start(Json::array(), Json{{"method", "POST"}, {"path", "/embeddings"}, {"replies", {slow}}});
  run_->queue({IndexingRun::file(text, {"plain_text"}), IndexingRun::file(a_, {"image_ocr"}),
               IndexingRun::file(b_, {"image_ocr"})});
  // Wait until the text's index task runs (the second step of its process flow).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto http = run_->client();
  while (Json::parse(http.Get("/file-indexing/" + text)->body)["task_progress_map"]["plain_text"]["process_flow"].size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run_->main_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  EXPECT_EQ(send_delete("/file-indexing/" + a_), 200);

  run_->wait_until_idle(30);
  EXPECT_EQ(delivered(true), (std::set<std::string>{text + " plain_text", b_ + " image_ocr"})) << run_->main_log();
  EXPECT_EQ(delivered(false), std::set<std::string>{}) << run_->main_log();
}

}  // namespace
}  // namespace ai_service::testing::e2e
