#include "ai_service/tasks/tasks/process_utils.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ai_service::tasks::tasks {

namespace {

constexpr double kWaitPollSeconds = 0.05;

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and
// parentheses, so it is skipped up to its last ')'): index 0 is the state, 19 the start time
// in clock ticks after boot. Empty when there is no such file.
std::vector<std::string> proc_stat_fields(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in.is_open()) return {};
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::optional<long long> boot_time_seconds() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      long long value = 0;
      if (in >> value) return value;
      return std::nullopt;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// Whether `pid` is a process id at all. kill(2) reads 0 and negative numbers as process
// groups or "every process", and a wider value cut to pid_t would name some other process.
bool is_process_id(std::int64_t pid) {
  return pid >= 1 && pid <= static_cast<std::int64_t>(std::numeric_limits<pid_t>::max());
}

}  // namespace

NoSuchProcessError::NoSuchProcessError(std::int64_t pid)
    : std::runtime_error("No process with pid " + std::to_string(pid)), pid_(pid) {}

PosixProcessUtils::PosixProcessUtils(ai_service_common::utils::Clock& clock, SignalFunction send_signal)
    : clock_(clock), send_signal_(std::move(send_signal)) {}

void PosixProcessUtils::signal_process(std::int64_t pid, int signal) {
  // Init is never signalled either.
  if (!is_process_id(pid) || pid == 1) {
    throw std::invalid_argument("Refusing to signal " + std::to_string(pid) + ": not the id of a process to end");
  }
  if (send_signal_(static_cast<pid_t>(pid), signal) == 0) return;
  const int error = errno;
  if (error == ESRCH) throw NoSuchProcessError(pid);
  throw std::system_error(error, std::generic_category(), "signal to process " + std::to_string(pid));
}

bool PosixProcessUtils::pid_exists(std::int64_t pid) {
  if (!is_process_id(pid)) return false;
  if (send_signal_(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process that has ended but is not reaped yet still answers kill(pid, 0).
  const auto fields = proc_stat_fields(pid);
  return fields.empty() || fields[0] != "Z";
}

void PosixProcessUtils::terminate(std::int64_t pid) { signal_process(pid, SIGTERM); }

void PosixProcessUtils::kill(std::int64_t pid) { signal_process(pid, SIGKILL); }

bool PosixProcessUtils::wait(std::int64_t pid, double timeout_seconds) {
  const double deadline = clock_.monotonic() + timeout_seconds;
  while (pid_exists(pid)) {
    if (clock_.monotonic() >= deadline) return false;
    clock_.sleep(kWaitPollSeconds);
  }
  return true;
}

std::optional<std::chrono::system_clock::time_point> PosixProcessUtils::start_time(std::int64_t pid) {
  if (!is_process_id(pid)) return std::nullopt;
  const auto fields = proc_stat_fields(pid);
  const auto boot = boot_time_seconds();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (fields.size() < 20 || !boot || ticks_per_second <= 0) return std::nullopt;
  long long ticks = 0;
  try {
    ticks = std::stoll(fields[19]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto since_boot =
      std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(ticks_per_second));
  return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(since_boot);
}

std::int64_t PosixProcessUtils::own_pid() { return static_cast<std::int64_t>(::getpid()); }

ProcessUtils& system_process_utils() {
  static ProcessUtils& utils = *new PosixProcessUtils();
  return utils;
}

}  // namespace ai_service::tasks::tasks
