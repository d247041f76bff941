// The built service killed twice in the middle of the same round, each time after its
// dispatch stage, while the OCR server still works on the round's images: the started again
// service carries the round on from its stored task records and delivers each file to the
// Tessel receiver once more at most, not once per start.

#include "tests/e2e/indexing_run.h"
#include "tests/support/service_outputs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

constexpr int kImages = 3;

fs::path main_log(const IndexingRun& run) { return run.root().parent_path() / "system" / "logs" / "scheduler.log"; }

// Waits until `line` occurs `count` times in the main log; false after 60 s.
bool wait_for_log(const IndexingRun& run, const std::string& line, std::size_t count) {
  const auto log = main_log(run);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count_in_log_file(log, line) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(RestartMidRoundE2eTest, TwoKillsAfterTheDispatchStageDeliverEachFileAtMostTwice) {
  TempDir dir;
  IndexingRun run(dir.path(), "Tessel");
  Json images = Json::array();
  Json results = Json::object();
  for (int i = 0; i < kImages; ++i) {
    const std::string path = (dir / "data" / ("scan" + std::to_string(i) + ".png")).string();
    images.push_back(IndexingRun::file(path, {"image_ocr"}));
    results[path] = "text " + std::to_string(i);
  }
  // The OCR answers of the first two starts come late: each start is killed while it waits.
  const Json late = {{"status", 200},
                     {"delay", 10},
                     {"json", {{"status", "success"}, {"message", ""}, {"error_code", 0},
                               {"data", {{"results", results}, {"failed_files", Json::array()}}}}}};
  run.start_inference_server("embedding-server");
  run.start_inference_server("ocr-server", Json::object(),
                             Json{{"method", "POST"}, {"path", "/task"}, {"replies", {late, late}}});
  run.start_receiver();
  run.start_service();
  run.queue(images);

  const std::string ocr_stage = "Running task type: ocr_task.";
  for (std::size_t start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(wait_for_log(run, ocr_stage, start)) << run.main_log() << run.service().output();
    run.kill_service();
    EXPECT_FALSE(fs::is_empty(run.root() / "tasks"));  // the round was cut short
    if (start == 1) {
      run.spawn_service();
    } else {
      ASSERT_NO_FATAL_FAILURE(run.restart_service());
    }
  }
  run.wait_until_idle(90);

  std::map<std::pair<std::string, std::string>, int> deliveries;
  for (const auto& message : run.tessel_messages()) {
    for (const auto& record : message.at("data").at("files")) {
      ++deliveries[{record.at("permanent_id"), record.at("file_task_type")}];
    }
  }
  ASSERT_EQ(deliveries.size(), static_cast<std::size_t>(kImages)) << Json(run.tessel_messages());
  for (const auto& [file, count] : deliveries) {
    EXPECT_GE(count, 1) << file.first;
    EXPECT_LE(count, 2) << file.first;
  }
  // The dispatch record completed before the first kill: neither later start ran it again.
  EXPECT_EQ(count_in_log_file(main_log(run), "Running task type: dispatch_task."), 1u)
      << run.main_log();
}

}  // namespace
}  // namespace ai_service::testing::e2e
