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
// over multi-byte text (plain_text_sandbox.h). bench/plain_text_scaling_check.cpp, run by
// ctest, checks that the stage's time grows in proportion to the file's size.
//
// Thread safety: a program; one benchmark thread.
#include "bench/plain_text_sandbox.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

namespace {

using ai_service::bench::PlainTextSandbox;

constexpr std::int64_t kMiB = 1024 * 1024;

// Made once, before anything reads the settings; destroyed at exit, which ends the fake
// server's process.
PlainTextSandbox& sandbox() {
  static PlainTextSandbox made;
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
  const auto file = sandbox().text_file(bytes);
  baseline_rss_mib();
  for (auto _ : state) {
    if (!ai_service::bench::run_plain_text_stage(file)) {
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
