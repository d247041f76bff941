// The cost of the plain-text stage for one text file of 1, 8 and 64 MiB under the Rovozo
// frontend: the file read and decoded, its parsed text written to the file cache, the text
// cut by an embedding server, every segment located by byte offsets, the result written.
// The embedding server is the fake program (tests/fakes), on a Unix socket, so that its own
// work shows in the wall time but not in this process's CPU time or memory.
//
//   plain_text_bench [--benchmark_filter=...]
//
//   Time / CPU      wall and CPU time of one run of the stage over the file
//   bytes_per_second  file bytes per second of wall time
//   peak_rss_MiB    this process's largest resident memory so far (getrusage): the sizes run in
//                   ascending order, so each row's figure is that size's own peak
//   rss_growth_per_file  peak_rss_MiB less the process's size before the first run, over the
//                   file's size: how many times the file the stage holds at its peak
//
// The text mixes words of one- to four-byte UTF-8 characters, so that every offset is counted
// over multi-byte text.
//
// Thread safety: a program; one benchmark thread.
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/plain_text/plain_text_task.h"
#include "tests/fakes/fake_program.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using ai_service::managers::FileTaskWrapper;
using ai_service::tasks::plain_text::PlainTextTask;

constexpr std::int64_t kMiB = 1024 * 1024;

class OpenPlainTextTask : public PlainTextTask {
 public:
  using PlainTextTask::_run;
  using PlainTextTask::PlainTextTask;
};

// A scratch folder holding the service folders and the sample files, and the fake embedding
// server publishing its runtime record under the service root. Made once, before anything
// reads the settings; removed at exit.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "plain_text_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const auto& [name, folder] : {std::pair{"SERVICE_ROOT_DIR", "root"}, std::pair{"SERVICE_SYSTEM_DIR", "system"},
                                       std::pair{"SERVICE_VOLUME_DIR", "volume"}}) {
      fs::create_directories(dir_ / folder);
      ::setenv(name, (dir_ / folder).c_str(), 1);
    }
    ::setenv("SERVICE_FRONTEND", "Rovozo", 1);
    embedding_ = std::make_unique<ai_service::testing::FakeProgram>(
        fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
        std::vector<std::string>{"--name", "embedding-server", "--root", (dir_ / "root").string(), "--socket",
                                 (dir_ / "embedding.sock").string()});
  }
  ~Sandbox() {
    embedding_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // A text file of `bytes` bytes (about), made once per size.
  fs::path text_file(std::int64_t bytes) const {
    const fs::path path = dir_ / ("text-" + std::to_string(bytes) + ".txt");
    if (fs::exists(path)) return path;
    static const std::string kWords[] = {"plain ", "caf\u00e9 ", "\u6f22\u5b57 ", "\U0001F600 ", "words\n"};
    // Written a word at a time: a whole text in memory would count in the peak measured.
    std::ofstream out(path, std::ios::binary);
    std::int64_t written = 0;
    for (std::size_t i = 0; written < bytes; ++i) {
      out << kWords[i % 5];
      written += static_cast<std::int64_t>(kWords[i % 5].size());
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    return path;
  }

 private:
  fs::path dir_;
  std::unique_ptr<ai_service::testing::FakeProgram> embedding_;
};

// Destroyed at exit, which ends the fake server's process.
Sandbox& sandbox() {
  static Sandbox made;
  return made;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The resident memory of the process before the first run: code, libraries, the sample file
// not yet read.
double baseline_rss_mib() {
  static const double baseline = peak_rss_mib();
  return baseline;
}

void BM_PlainTextStage(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) * kMiB;
  const fs::path file = sandbox().text_file(bytes);
  baseline_rss_mib();
  for (auto _ : state) {
    ai_service::models::TaskInfo record;
    record.task_type = ai_service::models::TaskType::PLAIN_TEXT_TASK;
    record.files.insert(FileTaskWrapper::from_file_path(file.string()));
    OpenPlainTextTask task(record);
    const auto result = task._run();
    if (!result.failed_file_list.empty()) {
      state.SkipWithError("the file failed; see the scheduler log under the sandbox's system folder");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_growth_per_file"] = (peak_rss_mib() - baseline_rss_mib()) / static_cast<double>(state.range(0));
}

// Whole seconds per run at 64 MiB: a few iterations are enough to see the growth.
BENCHMARK(BM_PlainTextStage)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
