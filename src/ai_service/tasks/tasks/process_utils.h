// Ending another process by its pid, as needed to end an inference server that stopped
// answering: a pid test, a terminate request, a forced kill, a timed wait for the end, and
// when the process started. Behind an interface so that tests can replace it.
//
// Thread safety: PosixProcessUtils keeps no state of its own and is safe from any thread
// (its clock and signal function must be too).
#pragma once

#include "ai_service_common/utils/clock.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace ai_service::tasks::tasks {

// The process named by a pid does not exist (any more).
class NoSuchProcessError : public std::runtime_error {
 public:
  explicit NoSuchProcessError(std::int64_t pid);
  std::int64_t pid() const noexcept { return pid_; }

 private:
  std::int64_t pid_;
};

class ProcessUtils {
 public:
  virtual ~ProcessUtils() = default;

  // Whether a process with this pid exists (a process that has ended but not yet been
  // reaped by its parent counts as ended where the platform tells). False for a number
  // outside 1..the largest pid_t.
  virtual bool pid_exists(std::int64_t pid) = 0;
  // Asks the process to end (SIGTERM). std::invalid_argument, before any signal, for a
  // number outside 2..the largest pid_t (0 and negative numbers would name process groups,
  // a wider number would be cut to another pid); NoSuchProcessError when it is gone; a
  // std::system_error for any other refusal (no permission).
  virtual void terminate(std::int64_t pid) = 0;
  // Ends the process forcibly (SIGKILL); errors as terminate().
  virtual void kill(std::int64_t pid) = 0;
  // Waits at most `timeout_seconds` for the process to end; true when it has ended.
  virtual bool wait(std::int64_t pid, double timeout_seconds) = 0;
  // When the process started (wall clock), or nullopt when the platform does not tell or
  // the number is not a pid.
  virtual std::optional<std::chrono::system_clock::time_point> start_time(std::int64_t pid) = 0;
  // The pid of this process.
  virtual std::int64_t own_pid() = 0;
};

// Sends a signal as kill(2) does, which it is in the service: 0 on success, else -1 with
// errno set. Signal 0 only asks whether the process exists.
using SignalFunction = std::function<int(pid_t pid, int signal)>;

// The POSIX realisation: kill(2) for the pid test and the signals; the start time and the
// zombie state from /proc where it exists. wait() polls every 50 ms on `clock`, which must
// outlive the object. Every signal, the pid test's included, goes through `send_signal`
// and only after the pid has passed the range checks: tests hand in a recorder to see what
// a refused number would have reached, without signalling any real process.
class PosixProcessUtils final : public ProcessUtils {
 public:
  explicit PosixProcessUtils(ai_service_common::utils::Clock& clock = ai_service_common::utils::system_clock(),
                             SignalFunction send_signal = ::kill);

  bool pid_exists(std::int64_t pid) override;
  void terminate(std::int64_t pid) override;
  void kill(std::int64_t pid) override;
  bool wait(std::int64_t pid, double timeout_seconds) override;
  std::optional<std::chrono::system_clock::time_point> start_time(std::int64_t pid) override;
  std::int64_t own_pid() override;

 private:
  // The signal to a number that passed the checks: NoSuchProcessError when it names no
  // process, std::system_error for another refusal.
  void signal_process(std::int64_t pid, int signal);

  ai_service_common::utils::Clock& clock_;
  SignalFunction send_signal_;
};

// The process-wide POSIX utilities on the system clock; live until the process ends.
ProcessUtils& system_process_utils();

}  // namespace ai_service::tasks::tasks
