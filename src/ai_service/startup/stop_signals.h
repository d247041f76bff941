// SIGTERM and SIGINT as a request to stop: while a StopSignals lives, either signal makes it
// call `on_stop` once, on a thread of its own (never in the signal handler), with the signal's
// number. Later signals are ignored: the stop that was asked for is already under way.
//
//   StopSignals signals([&](int signal) { server.stop(); });
//
// Thread safety: one StopSignals at a time in the process (a second throws std::logic_error);
// construct and destroy on one thread. `on_stop` runs on the watcher thread.
// Lifetime: the destructor restores the dispositions it replaced and joins its thread; after
// it returns `on_stop` is not called again.
#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace ai_service::startup {

class StopSignals {
 public:
  // Installs the handlers. Throws std::system_error when the pipe or a handler cannot be set.
  explicit StopSignals(std::function<void(int signal)> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void watch();

  std::function<void(int)> on_stop_;
  int read_fd_ = -1;
  struct sigaction previous_[2] {};  // the dispositions of SIGTERM and SIGINT before
  std::thread watcher_;
};

}  // namespace ai_service::startup
