// Checks that the plain-text stage's time grows in proportion to the file's size, so that a
// cost in the square of the text's length (say, each segment's offsets counted by a walk from
// the start of the text) fails the test suite instead of showing only in a benchmark.
//
// The stage runs over a 256 KiB and a 4 MiB file (Rovozo frontend, the fake embedding server
// program; the larger file goes to it in four parts) and the CPU time of this process's side
// is compared: linear growth takes 16 times as long for the larger file, and more than 40
// times fails. The measure is a ratio within one run, and CPU time rather than wall time, so
// a slow or busy machine (or a sanitizer build) does not fail it; the fake server's own work
// is left out. The sizes are small because under the sanitizers a quadratic stage is slow
// already at the smaller one.
//
// Each size runs in a forked child process, after one warm-up run of the small file (first
// use of the settings, loggers and clients): the small size three times (the median counts),
// the large one once. The large run is stopped as soon as its CPU time passes the limit, so
// that the check fails in seconds instead of waiting for a quadratic run to end.
//
//   plain_text_scaling_check      exit status 0 when the growth is within the limit, else 1;
//                                 prints the times and the ratio
//
// Thread safety: a program; one thread (the children are forked from it).
#include "bench/plain_text_sandbox.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kSmallKiB = 256;
constexpr std::int64_t kLargeKiB = 4096;
// The most times longer the large run may take than the small one (linear: kLargeKiB /
// kSmallKiB = 16).
constexpr double kMaxGrowth = 40;
// A bound on each child's wall time, far above what a working stage needs even under the
// sanitizers on a busy machine: it ends a run that hangs.
constexpr auto kChildWallLimit = std::chrono::seconds(200);

double process_cpu_seconds(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What one child measured: the CPU seconds of its warm-up run and the median of its measured
// runs.
struct Measure {
  double warm_up = 0;
  double median = 0;
};

// In the child: runs the stage over `warm_up` once, then over `file` `runs` times, and writes
// "<warm-up CPU s> <median CPU s>" to `out`. Ends the child: status 0, or 2 when a run
// failed or threw.
[[noreturn]] void measure_here(const fs::path& warm_up, const fs::path& file, int runs, int out) {
  int status = 0;
  std::string text;
  try {
    double start = process_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    bool ok = ai_service::bench::run_plain_text_stage(warm_up);
    const double warm_up_seconds = process_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    std::vector<double> seconds;
    for (int i = 0; i < runs && ok; ++i) {
      start = process_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
      ok = ai_service::bench::run_plain_text_stage(file);
      seconds.push_back(process_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start);
    }
    if (ok) {
      std::sort(seconds.begin(), seconds.end());
      text = std::to_string(warm_up_seconds) + " " + std::to_string(seconds[seconds.size() / 2]);
    } else {
      std::fprintf(stderr, "the stage failed the file; see the scheduler log under the sandbox's system folder\n");
      status = 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the stage threw: %s\n", e.what());
    status = 2;
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(status);
}

// Measures in a forked child (measure_here). Returns nothing, having printed why, when the
// child fails, passes `wall_limit`, or uses more than `cpu_limit` seconds of CPU time in all
// (then it is killed at once).
std::optional<Measure> measure_in_child(const std::string& what, const fs::path& warm_up, const fs::path& file,
                                        int runs, std::optional<double> cpu_limit) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::close(fds[0]);
    measure_here(warm_up, file, runs, fds[1]);
  }
  ::close(fds[1]);
  clockid_t child_clock{};
  const bool have_clock = ::clock_getcpuclockid(pid, &child_clock) == 0;

  std::string output;
  std::string stopped;
  const auto deadline = std::chrono::steady_clock::now() + kChildWallLimit;
  for (;;) {
    pollfd watch{fds[0], POLLIN, 0};
    const int ready = ::poll(&watch, 1, 50);
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0) {
      char buffer[256];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    const double used = have_clock ? process_cpu_seconds(child_clock) : -1;
    if (cpu_limit && used > *cpu_limit) {
      stopped = "stopped after " + std::to_string(used) + " s of CPU time, past the limit of " +
                std::to_string(*cpu_limit) + " s";
    } else if (std::chrono::steady_clock::now() > deadline) {
      stopped = "stopped: not done within " + std::to_string(kChildWallLimit.count()) + " s";
    }
    if (!stopped.empty()) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!stopped.empty()) {
    std::printf("%s: %s\n", what.c_str(), stopped.c_str());
    return std::nullopt;
  }
  Measure measure;
  std::istringstream fields(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(fields >> measure.warm_up >> measure.median)) {
    std::printf("%s: the child ended with status %d and wrote \"%s\"\n", what.c_str(), status, output.c_str());
    return std::nullopt;
  }
  return measure;
}

int check() {
  const ai_service::bench::PlainTextSandbox sandbox;
  const fs::path small = sandbox.text_file(kSmallKiB * kKiB);
  const fs::path large = sandbox.text_file(kLargeKiB * kKiB);
  const std::string small_name = std::to_string(kSmallKiB) + " KiB";
  const std::string large_name = std::to_string(kLargeKiB) + " KiB";

  const auto small_measure = measure_in_child(small_name, small, small, 3, std::nullopt);
  if (!small_measure) return 1;
  std::printf("%s: %.3f s CPU (median of 3; warm-up run %.3f s)\n", small_name.c_str(), small_measure->median,
              small_measure->warm_up);
  // The large child also makes a warm-up run of the small file first; it gets that run's
  // time with room to spare.
  const double limit = kMaxGrowth * small_measure->median;
  const auto large_measure =
      measure_in_child(large_name, small, large, 1, 2 * small_measure->warm_up + limit + 0.5);
  if (!large_measure) {
    std::printf("FAILED: the %s run takes more than %.0f times the %s run's %.3f s (linear: %lld times)\n",
                large_name.c_str(), kMaxGrowth, small_name.c_str(), small_measure->median,
                static_cast<long long>(kLargeKiB / kSmallKiB));
    return 1;
  }
  const double growth = large_measure->median / small_measure->median;
  std::printf("%s: %.3f s CPU; %.1f times the %s run (linear: %lld, limit: %.0f)\n", large_name.c_str(),
              large_measure->median, growth, small_name.c_str(), static_cast<long long>(kLargeKiB / kSmallKiB),
              kMaxGrowth);
  if (growth > kMaxGrowth) {
    std::printf("FAILED: the stage's time per MiB grows with the file's size\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  try {
    return check();
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
}
