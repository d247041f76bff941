// The cost of the queue and progress operations that HTTP requests and the scheduler make,
// by the number of queued files (8 to the default capacity of 64). Every change rewrites the
// whole store file atomically (temporary file, fsync, rename, folder fsync), so the cost per
// change is the disk's sync latency plus a part that grows with the store's size.
#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/utils/logger.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ai_service::managers::FileProgressManager;
using ai_service::managers::FileQueueManager;
using ai_service::models::FileProgressStatus;
using ai_service::models::FileTaskBase;
using ai_service::models::FileTaskType;
using ai_service::models::UuidType;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "stores_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

ai_service_common::utils::Logger& bench_log() { return ai_service_common::utils::named_logger("stores_bench"); }

FileTaskBase file(int i, FileTaskType kind = FileTaskType::IMAGE_OCR) {
  FileTaskBase task;
  task.uuid = "/photos/2024/IMG_" + std::to_string(10000 + i) + ".jpg";
  task.uuid_type = UuidType::PATH;
  task.tasks = {kind};
  return task;
}

// A queue in `dir` holding files 0 to files-1.
class FilledQueue : public FileQueueManager {
 public:
  FilledQueue(const ScratchDir& dir, int files)
      : FileQueueManager(dir.path(), false, ai_service::managers::quorva_file_info_source(), bench_log()) {
    std::vector<FileTaskBase> batch;
    for (int i = 0; i < files; ++i) batch.push_back(file(i));
    add_files(batch);
  }
};

// Adds one new file to a queue holding N-1, so the queue holds N after the add.
void BM_QueueAddFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FilledQueue queue(dir, n - 1);
  const auto added = file(n);
  for (auto _ : state) {
    queue.add_files(std::vector{added});
    state.PauseTiming();
    queue.delete_file(added.uuid);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

// Merges a new task kind into one of N-1 queued files (the entry keeps its place). The
// capacity test counts the merging file task too, so a full queue refuses merges.
void BM_QueueMergeTaskKind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FilledQueue queue(dir, n - 1);
  const auto merged = file(0, FileTaskType::IMAGE_CAPTION);
  for (auto _ : state) {
    queue.add_files(std::vector{merged});
    state.PauseTiming();
    queue.delete_file(merged.uuid);
    queue.add_files(std::vector{file(0)});
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

// Deletes one of N queued files (a cancellation).
void BM_QueueDeleteFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FilledQueue queue(dir, n);
  const auto removed = file(0);
  for (auto _ : state) {
    queue.delete_file(removed.uuid);
    state.PauseTiming();
    queue.add_files(std::vector{removed});
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

// Lists the N queued files as wrappers (GET "/file-indexing", the start of a round).
void BM_QueueGetFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FilledQueue queue(dir, n);
  for (auto _ : state) benchmark::DoNotOptimize(queue.get_files());
  state.SetComplexityN(n);
}

// Sets one file's progress (a task starting on it) while N files have progress records.
void BM_ProgressSetFileProgress(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FileProgressManager progress(dir.path(), false, bench_log());
  for (int i = 0; i < n; ++i) progress.set_file_progress(file(i), FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task");
  const auto target = file(0);
  // No process-flow text, so the record does not grow with the iterations.
  for (auto _ : state) progress.set_file_progress(target, FileProgressStatus::IN_PROGRESS);
  state.SetComplexityN(n);
}

// Cancels one file: all eleven task kinds set at once (DELETE "/file-indexing/{id}").
void BM_ProgressCancelFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  FileProgressManager progress(dir.path(), false, bench_log());
  for (int i = 0; i < n; ++i) progress.set_file_progress(file(i), FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task");
  const auto target = file(0);
  for (auto _ : state) {
    progress.set_file_all_progress(target, FileProgressStatus::CANCELLED,
                                   ai_service::models::FileIndexStatus::CANCELLED, "User cancelled");
    state.PauseTiming();
    progress.delete_file_progress(target.uuid);
    progress.set_file_progress(target, FileProgressStatus::IN_PROGRESS, std::nullopt, "ocr_task");
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

#define STORE_BENCH(fn) BENCHMARK(fn)->RangeMultiplier(2)->Range(8, 64)->Unit(benchmark::kMicrosecond)->UseRealTime()->Complexity()

STORE_BENCH(BM_QueueAddFile);
STORE_BENCH(BM_QueueMergeTaskKind);
STORE_BENCH(BM_QueueDeleteFile);
STORE_BENCH(BM_QueueGetFiles);
STORE_BENCH(BM_ProgressSetFileProgress);
STORE_BENCH(BM_ProgressCancelFile);

}  // namespace
