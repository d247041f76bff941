#include "ai_service/startup/start_server.h"

#include "ai_service/config/command_line.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/server/ai_service_server.h"
#include "ai_service/startup/stop_signals.h"
#include "ai_service/tasks/task_registry/task_registry.h"
#include "ai_service_common/utils/logger.h"

#include <string.h>

#include <exception>
#include <iostream>
#include <mutex>

namespace ai_service::startup {

using ai_service_server_base::server::RunOutcome;

namespace {

// The scheduler of the running service, kept reachable until the process ends: its thread
// ends with the process, not with start_server.
scheduler::Scheduler*& running_scheduler() {
  static scheduler::Scheduler* scheduler = nullptr;
  return scheduler;
}

// Owns the scheduler while start_server runs and decides its fate on every way out.
class SchedulerHold {
 public:
  SchedulerHold(std::unique_ptr<scheduler::Scheduler> scheduler, bool stop_on_return)
      : scheduler_(std::move(scheduler)), stop_on_return_(stop_on_return) {}
  ~SchedulerHold() {
    // A scheduler that gave up has no thread left to wait for; otherwise the service keeps
    // it running (a round in progress may take long) and lets the process end it.
    if (!stop_on_return_ && !scheduler_->startup_failed()) running_scheduler() = scheduler_.release();
  }
  scheduler::Scheduler* operator->() const { return scheduler_.get(); }
  scheduler::Scheduler& get() const { return *scheduler_; }
  // After a stop was asked for: waits up to `seconds` for the scheduler's safe point, and
  // destroys it on return when it got there.
  void wait_stopped(double seconds) {
    if (scheduler_->wait_stopped(seconds)) {
      stop_on_return_ = true;
    } else {
      ai_service_common::utils::named_logger("http_server")
          .warning("The scheduler did not stop within {} seconds; it ends with the process.", seconds);
    }
  }

 private:
  std::unique_ptr<scheduler::Scheduler> scheduler_;
  bool stop_on_return_;
};

// A stop asked for by SIGTERM or SIGINT: the scheduler stops at once (or at the end of its
// round), and the HTTP server as soon as there is one.
class StopRequest {
 public:
  explicit StopRequest(scheduler::Scheduler& scheduler) : scheduler_(scheduler) {}

  void ask(int signal) {
    ai_service_common::utils::named_logger("http_server").info("Received SIG{}: stopping.", ::sigabbrev_np(signal));
    scheduler_.stop();
    std::lock_guard lock(mutex_);
    asked_ = true;
    if (server_ != nullptr) server_->stop();
  }
  bool asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // The server that a stop must reach from now on (nullptr: none any more).
  void reach(ai_service_server_base::server::AiServiceApp* server) {
    std::lock_guard lock(mutex_);
    server_ = server;
    if (asked_ && server_ != nullptr) server_->stop();
  }

 private:
  scheduler::Scheduler& scheduler_;
  std::mutex mutex_;
  bool asked_ = false;                                          // under mutex_
  ai_service_server_base::server::AiServiceApp* server_ = nullptr;  // under mutex_
};

// How long a stop waits for the scheduler to reach its safe point (the end of a round).
constexpr double kSchedulerStopSeconds = 30;

}  // namespace

int start_server(StartServerOptions options) {
  auto& clock = options.clock ? *options.clock : ai_service_common::utils::system_clock();
  auto& err = options.err ? *options.err : std::cerr;

  // A damaged state file ends the start here, before any thread runs or anyone is answered.
  try {
    managers::load_persistent_stores();
  } catch (const std::exception& error) {
    err << error.what() << std::endl;
    return 1;
  }

  // The task classes read their class-level settings (the document image limit) when their
  // descriptors are made: make them now, after the command line reached the environment and
  // before the scheduler, so that those settings hold unchanged for the life of the process.
  tasks::task_registry::full_pipeline_tasks();

  SchedulerHold scheduler(options.make_scheduler ? options.make_scheduler() : std::make_unique<scheduler::Scheduler>(),
                          options.stop_scheduler_on_return);
  StopRequest stop(scheduler.get());
  const StopSignals signals([&stop](int signal) { stop.ask(signal); });
  scheduler->start();
  while (!scheduler->is_ready()) {
    if (stop.asked()) break;
    if (scheduler->startup_failed()) {
      err << "Scheduler failed to start: " << scheduler->startup_error() << std::endl;
      return 1;
    }
    clock.sleep(1);
  }
  if (stop.asked()) {
    scheduler.wait_stopped(kSchedulerStopSeconds);
    return 0;
  }

  auto server = options.make_server ? options.make_server() : std::make_unique<server::AiServiceServer>();
  stop.reach(server.get());
  const auto outcome = server->run();
  stop.reach(nullptr);
  if (outcome == RunOutcome::FAILED_TO_LISTEN) return 1;
  if (outcome == RunOutcome::STOPPED_LEAVING_REQUESTS) {
    // Handlers left running past the drain bound still use the server: it stays, reachable,
    // until the process ends.
    static auto& kept = *new std::unique_ptr<ai_service_server_base::server::AiServiceApp>();
    kept = std::move(server);
  }
  if (stop.asked()) scheduler.wait_stopped(kSchedulerStopSeconds);
  return 0;
}

int run_program(int argc, char** argv) {
  try {
    const auto exit_code =
        config::apply_command_line(ai_service_common::config::CommandLine::from_main(argc, argv));
    if (exit_code) return *exit_code;
    // The file storage logs to the common log: set it up (its file opened) with the rest of
    // the start, now that the settings it names its folder by can be read.
    ai_service_common::utils::get_common_logger();
    return start_server();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
    return 1;
  }
}

}  // namespace ai_service::startup
