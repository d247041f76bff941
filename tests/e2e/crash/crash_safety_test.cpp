// The built service killed with SIGKILL at random moments of its rounds, again and again,
// with its peers (embedding and OCR servers, the file server's TCP endpoint) running on as
// their own processes. After every kill each state file still reads and the restarted
// service answers; no file queued is lost (it is still queued, or its data reached the
// receiver); and at the end every file has been delivered and the receiver holds what one
// run without kills left it. A repeated delivery replaces what the receiver holds for that
// file and task kind, so the receiver's content is the last message per (file, task kind).

#include "ai_service/config/task_config.h"
#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/models/task_info.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/sqlite_connection.h"
#include "tests/e2e/indexing_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

constexpr int kKills = 50;
constexpr int kTextFiles = 12;
constexpr int kImageFiles = 12;
// The longest wait from a start to its kill: a start and the six rounds of four files that
// follow take about this long under the sanitizers, so kills land anywhere in them.
constexpr int kLongestRunMilliseconds = 1500;

using Pair = std::pair<std::string, std::string>;  // file id, task kind

// The receiver's content: per (file, task kind) the last record delivered for it.
std::map<Pair, Json> content_of(const std::vector<Json>& messages) {
  std::map<Pair, Json> content;
  for (const auto& message : messages) {
    for (const auto& record : message.at("data").at("files")) {
      content[{record.at("permanent_id"), record.at("file_task_type")}] = record;
    }
  }
  return content;
}

// Whether a message from the `from`-th on holds a record of `pair`.
bool delivered_since(const std::vector<Json>& messages, std::size_t from, const Pair& pair) {
  for (std::size_t i = from; i < messages.size(); ++i) {
    for (const auto& record : messages[i].at("data").at("files")) {
      if (record.at("permanent_id") == pair.first && record.at("file_task_type") == pair.second) return true;
    }
  }
  return false;
}

// Reads every state file the service keeps, as the service reads it at start, and checks
// the database's integrity. Reads only: nothing is written back.
struct StateSeen {
  std::set<Pair> queued;  // the (file, task kind) pairs of the queue file
  int task_records = 0;   // a round was cut short when some are left
};
StateSeen expect_state_files_read(const fs::path& dir) {
  const fs::path root = dir / "root";
  StateSeen seen;
  auto& queued = seen.queued;
  LogCapture log;
  ScriptedFileInfoSource source;
  if (fs::exists(root / managers::kFileQueueFileName)) {
    try {
      const managers::FileQueueManager queue(root, false, source, log.logger());
      for (const auto& file : queue.get_files()) {
        const Json record = ai_service_common::record::to_json(static_cast<const models::FileTaskBase&>(file));
        for (const auto& task : record.at("tasks")) queued.insert({file.uuid, task.get<std::string>()});
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the queue does not read: " << e.what();
    }
  }
  if (fs::exists(root / "file_progress.json")) {
    EXPECT_NO_THROW(managers::FileProgressManager(root, false, log.logger())) << "the progress records";
  }
  if (fs::exists(root / "tasks")) {
    for (const auto& entry : fs::directory_iterator(root / "tasks")) {
      const auto name = entry.path().filename().string();
      if (!name.starts_with("task_") || entry.path().extension() != ".json") continue;
      EXPECT_NO_THROW(ai_service_common::record::from_json_text<models::TaskInfo>(read_file(entry.path()))) << name;
      ++seen.task_records;
    }
  }
  const fs::path task_config = dir / "volume" / "task_config.json";
  if (fs::exists(task_config)) {
    EXPECT_NO_THROW(ai_service_common::record::from_json_text<config::TaskEnableConfig>(read_file(task_config)));
  }
  const fs::path database = dir / "ai_service.db";
  if (fs::exists(database)) {
    try {
      ai_service_common::utils::SqliteConnection db(database.string(), std::chrono::seconds(5));
      std::vector<std::string> verdict;
      db.for_each_row({"PRAGMA integrity_check", {}}, [&](const ai_service_common::utils::PreparedStatement& row) {
        verdict.push_back(row.column_text(0).value_or(""));
      });
      EXPECT_EQ(verdict, std::vector<std::string>{"ok"});
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the database does not read: " << error.what();
    }
  }
  return seen;
}

// Whether a round of the service under `dir` has written a task record.
bool has_task_record(const fs::path& dir) {
  std::error_code error;
  for (fs::directory_iterator it(dir / "root" / "tasks", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("task_") && it->path().extension() == ".json") return true;
  }
  return false;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kTextFiles; ++i) {
      const auto path = data_ / ("note" + std::to_string(i) + ".txt");
      write_file(path, "Note " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.");
      files_.push_back(IndexingRun::file(path.string(), {"plain_text"}));
    }
    for (int i = 0; i < kImageFiles; ++i) {
      files_.push_back(IndexingRun::file((data_ / ("scan" + std::to_string(i) + ".png")).string(), {"image_ocr"}));
    }
  }

  // A service with its peers under `dir`, four files a round.
  static std::unique_ptr<IndexingRun> start(const fs::path& dir) {
    auto run = std::make_unique<IndexingRun>(dir, "Tessel");
    run->start_inference_server("embedding-server");
    run->start_inference_server("ocr-server");
    run->start_receiver();
    run->start_service({"--max_files_one_run", "4"});
    return run;
  }

  static Pair pair_of(const Json& file) { return {file.at("uuid"), file.at("tasks")[0]}; }

  TempDir dir_;
  fs::path data_ = dir_ / "data";
  Json files_ = Json::array();
};

TEST_F(CrashSafetyTest, KilledAtRandomMomentsTheServiceLosesNoFileAndEndsWithTheContentOfACleanRun) {
  std::map<Pair, Json> clean;
  {
    auto run = start(dir_ / "clean");
    run->queue(files_);
    run->wait_until_idle();
    clean = content_of(run->tessel_messages());
  }
  ASSERT_EQ(clean.size(), files_.size());

  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> wait_ms(0, kLongestRunMilliseconds);

  const fs::path dir = dir_ / "killed";
  auto run = start(dir);
  // Each file not yet delivered since it was last queued, with the number of messages the
  // receiver had got when it was queued.
  std::map<Pair, std::size_t> undelivered;
  const auto queue_all = [&] {
    const std::size_t seen = run->tessel_messages().size();
    run->queue(files_);
    for (const auto& file : files_) undelivered[pair_of(file)] = seen;
  };
  queue_all();

  // The scheduler starts its rounds before the service answers, so a kill is timed from
  // the start of the process, not from its first answer; whether it answered by then does
  // not matter. Killed while the whole queue is delivered, it is started again until it
  // answers and given every file again, so that every kill finds rounds to cut short.
  // Every other kill waits for a round to be under way (a task record on disk) and lands a
  // few milliseconds later, so that rounds are cut short however slowly a loaded machine
  // starts the service.
  std::uniform_int_distribution<int> in_round_ms(0, 50);
  int answered = 0;
  int mid_round = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    if (kill % 2 == 1) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!has_task_record(dir) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(in_round_ms(random)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(random)));
    }
    ASSERT_FALSE(run->service().wait_exit(0)) << "the service ended by itself\n" << run->service().output();
    answered += run->client().Get("/version") ? 1 : 0;
    run->kill_service();

    const StateSeen state = expect_state_files_read(dir);
    const std::set<Pair>& queued = state.queued;
    mid_round += state.task_records > 0 ? 1 : 0;
    const auto messages = run->tessel_messages();
    for (auto it = undelivered.begin(); it != undelivered.end();) {
      if (delivered_since(messages, it->second, it->first)) {
        it = undelivered.erase(it);
        continue;
      }
      EXPECT_TRUE(queued.contains(it->first)) << it->first.first << " " << it->first.second << " was lost\n"
                                              << run->main_log();
      ++it;
    }
    if (HasFailure()) return;
    if (queued.empty()) {
      ASSERT_NO_FATAL_FAILURE(run->restart_service());
      queue_all();
    } else {
      run->spawn_service();
    }
  }
  // Many kills cut a round short (task records left behind).
  EXPECT_GE(mid_round, kKills / 5) << answered << " kills after the first answer";
  std::cerr << "kills after the first answer: " << answered << ", in the middle of a round: " << mid_round << '\n';

  ASSERT_NO_FATAL_FAILURE(run->wait_until_answering());
  run->wait_until_idle(90);
  const auto messages = run->tessel_messages();
  for (const auto& [pair, seen] : undelivered) {
    EXPECT_TRUE(delivered_since(messages, seen, pair)) << pair.first << " " << pair.second << " never delivered";
  }
  const auto killed = content_of(messages);
  EXPECT_EQ(killed.size(), clean.size());
  for (const auto& [pair, record] : clean) {
    const auto it = killed.find(pair);
    EXPECT_TRUE(it != killed.end() && it->second == record)
        << pair.first << " " << pair.second << "\nclean run: " << record << "\nkilled run: "
        << (it == killed.end() ? Json(nullptr) : it->second);
  }
  EXPECT_TRUE(run->wait_until_file_cache_empty()) << Json(run->file_cache_files());
}

}  // namespace
}  // namespace ai_service::testing::e2e
