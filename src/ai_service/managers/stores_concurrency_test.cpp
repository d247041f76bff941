// The queue and the progress store under the threads that share them in the service: HTTP
// workers that add, cancel and read while the scheduler marks progress and reads paths.
#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskType;
using testing::path_task;
using testing::read_file;

// Three clients with 6 files each make 18 files. Indexes 0 and 3 are cancelled, so 6 files are
// deleted and 12 kept.
constexpr int kClientThreads = 3;
constexpr int kFilesPerClient = 6;

// Clients add and cancel files while one thread plays the scheduler and another reads the files on
// disk. Once all have stopped, fresh stores loaded from the same folder must agree with what the
// threads recorded.
TEST(StoresConcurrencyTest, ClientsAndSchedulerLeaveFilesThatParseAndHoldEveryChange) {
  testing::TempDir dir;
  testing::ScriptedFileInfoSource source;
  testing::LogCapture log;
  FileQueueManager queue(dir.path(), false, source, log.logger());
  FileProgressManager progress(dir.path(), false, log.logger());

  std::atomic<bool> clients_done = false;
  std::atomic<int> torn_reads = 0;
  // Guards the two sets below, which the client threads fill and the main thread reads after
  // joining them.
  std::mutex outcome_mutex;
  std::set<std::string> cancelled_with_progress;
  std::set<std::string> kept;

  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    // t is captured by value, because the loop variable changes while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesPerClient; ++i) {
        // The client number in the path keeps the ids of different clients apart, so no client
        // cancels another's file.
        const std::string id = "/client" + std::to_string(t) + "/file" + std::to_string(i) + ".jpg";
        queue.add_files(std::vector{path_task(id, {FileTaskType::IMAGE_OCR})});
        queue.add_files(std::vector{path_task(id, {FileTaskType::IMAGE_CAPTION})});  // merge
        (void)queue.get_files();
        (void)progress.file_progress_mapping();
        if (i % 3 == 0) {
          queue.delete_file(id);
          const bool had_progress = progress.set_file_all_progress(path_task(id), FileProgressStatus::CANCELLED,
                                                                   FileIndexStatus::CANCELLED, "User cancelled");
          std::lock_guard lock(outcome_mutex);
          // Noted just when progress existed, which means the scheduler had already marked this
          // file. If it had not, it may still do so from an older list of files, and the final
          // status would then be open.
          if (had_progress) cancelled_with_progress.insert(id);
        } else {
          std::lock_guard lock(outcome_mutex);
          kept.insert(id);
        }
      }
    });
  }
  // The scheduler: marks whatever is queued in progress and reads its paths through wrappers.
  threads.emplace_back([&] {
    // Each uuid is marked at most once, so no later IN_PROGRESS can overwrite the CANCELLED of a
    // file recorded in cancelled_with_progress.
    std::set<std::string> started;
    while (!clients_done) {
      for (const auto& file : queue.get_files()) {
        if (!started.insert(file.uuid).second) continue;
        // The file may be deleted between get_files and this lookup. An exception that left the
        // thread function would end the whole process.
        try {
          (void)file.get_file_type();
        } catch (const std::out_of_range&) {
          // cancelled meanwhile
        }
        auto one_kind = file;
        one_kind.tasks = {FileTaskType::IMAGE_OCR};
        progress.set_file_progress(one_kind, FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task");
      }
    }
  });
  // A reader of the files themselves: every version it sees must be whole.
  threads.emplace_back([&] {
    while (!clients_done) {
      for (const auto& name : {"indexing_file_queue", "file_progress.json"}) {
        const auto text = read_file(dir / name);
        // Empty text is passed over, as a store may not have written its file yet; text that is
        // there must parse as a whole.
        if (!text.empty() && !Json::accept(text)) ++torn_reads;
      }
    }
  });
  // The client threads were added first and are joined first. The other two loop until
  // clients_done is set, so joining them before that would wait for ever.
  for (int t = 0; t < kClientThreads; ++t) threads[t].join();
  clients_done = true;
  for (std::size_t t = kClientThreads; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(torn_reads, 0);
  // The files hold exactly what the stores hold.
  FileQueueManager queue_again(dir.path(), false, source, log.logger());
  FileProgressManager progress_again(dir.path(), false, log.logger());
  std::set<std::string> queued;
  for (const auto& file : queue_again.get_files()) {
    queued.insert(file.uuid);
    // Both kinds must be present, which shows that the second add was merged into the first and
    // saved.
    EXPECT_EQ(file.tasks, (models::FileTaskTypeSet{FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION})) << file.uuid;
    EXPECT_EQ(queue_again.get_file_path(file.uuid), file.uuid);
  }
  EXPECT_EQ(queued, kept);
  EXPECT_EQ(ai_service_common::record::to_json(progress_again.file_progress_mapping()),
            ai_service_common::record::to_json(progress.file_progress_mapping()));
  for (const auto& id : cancelled_with_progress) {
    const auto records = progress_again.get_file_progresses(id);
    ASSERT_TRUE(records.has_value()) << id;
    // The scheduler marked a single kind, yet 11 records are expected, because cancelling through
    // set_file_all_progress covers the other kinds as well.
    EXPECT_EQ(records->task_progress_map.size(), 11u) << id;
    for (const auto& [kind, record] : records->task_progress_map) EXPECT_EQ(record.status, FileProgressStatus::CANCELLED);
  }
}

}  // namespace
}  // namespace ai_service::managers
