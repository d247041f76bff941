#include "ai_service/startup/start_server.h"

#include "ai_service/config/command_line.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/server/ai_service_server.h"
#include "ai_service/startup/service_folder_lock.h"
#include "ai_service/startup/stop_signals.h"
#include "ai_service/tasks/task_registry/task_registry.h"
#include "ai_service/config/settings.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/logger.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>

namespace ai_service::startup {

using ai_service_server_base::server::RunOutcome;

namespace {

// The scheduler of the running service when start_server returned with its thread still in
// a round, kept reachable until the process ends: end_program must not let the process run
// its static destructors under that thread.
scheduler::Scheduler*& running_scheduler() {
  static scheduler::Scheduler* scheduler = nullptr;
  return scheduler;
}

// The HTTP server when start_server returned with handlers still running past its drain
// bound; they use it, and the process's statics, until the process ends.
std::unique_ptr<ai_service_server_base::server::AiServiceApp>& kept_server() {
  static auto& kept = *new std::unique_ptr<ai_service_server_base::server::AiServiceApp>();
  return kept;
}

// Owns the scheduler while start_server runs and decides its fate on every way out.
class SchedulerHold {
 public:
  SchedulerHold(std::unique_ptr<scheduler::Scheduler> scheduler, bool stop_on_return)
      : scheduler_(std::move(scheduler)), stop_on_return_(stop_on_return) {}
  ~SchedulerHold() {
    // A scheduler that gave up has no thread left to wait for; otherwise a thread that did
    // not stop in time (a round in progress may take long) is left running and the process
    // ends it (end_program).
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

// Whether a thread of the program may still be running: the scheduler's, or handlers of a
// server that stopped leaving requests.
bool threads_left_running() {
  if (kept_server() != nullptr) return true;
  auto* scheduler = running_scheduler();
  return scheduler != nullptr && !scheduler->wait_stopped(0);
}

}  // namespace

int start_server(StartServerOptions options) {
  auto& clock = options.clock ? *options.clock : ai_service_common::utils::system_clock();
  auto& err = options.err ? *options.err : std::cerr;

  // A damaged state file ends the start here, before any thread runs or anyone is answered.
  try {
    // Under QUORVA the scheduler's start-up clean-up deletes the task records: their folder
    // goes first, before the store loads it, so that a record file that does not load is
    // deleted instead of ending the start.
    if (ai_service_common::config::get_service_settings().service_frontend ==
        ai_service_common::config::ServiceFrontend::QUORVA) {
      managers::force_remove_all_task_info();
    }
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
    scheduler.wait_stopped(options.scheduler_stop_seconds);
    return 0;
  }

  auto server = options.make_server ? options.make_server() : std::make_unique<server::AiServiceServer>();
  stop.reach(server.get());
  const auto outcome = server->run();
  stop.reach(nullptr);
  if (outcome == RunOutcome::FAILED_TO_LISTEN) {
    // The program ends: its scheduler, which may be in a round, stops as for a stop signal.
    scheduler->stop();
    scheduler.wait_stopped(options.scheduler_stop_seconds);
    return 1;
  }
  if (outcome == RunOutcome::STOPPED_LEAVING_REQUESTS) {
    // Handlers left running past the drain bound still use the server: it stays, reachable,
    // until the process ends.
    kept_server() = std::move(server);
  }
  if (stop.asked()) scheduler.wait_stopped(options.scheduler_stop_seconds);
  return 0;
}

int end_program(int status) {
  if (!threads_left_running()) return status;
  // A thread still works with the process's function-local statics (task descriptors,
  // folders, tables), which exit() would destroy under it. Leave without exit's clean-up:
  // the state it may be writing is crash-safe, as for a kill. Log lines are written
  // unbuffered; only the standard streams hold output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

int run_program(int argc, char** argv) {
  int status = 1;
  try {
    auto command_line = ai_service_common::config::CommandLine::from_main(argc, argv);
    command_line.before_listen_config = [] {
      // Every setting is read once now, so that one that does not validate (an interval
      // that would make the scheduler spin, say) ends the start naming it; then the root
      // folder is taken, before anything in it is read or written.
      ai_service_common::config::get_service_settings();
      config::get_common_settings();
      hold_service_folder_for_process(ai_service_common::utils::get_service_root_dir());
    };
    const auto exit_code = config::apply_command_line(std::move(command_line));
    if (exit_code) return *exit_code;
    // The file storage logs to the common log: set it up (its file opened) with the rest of
    // the start, now that the settings it names its folder by can be read.
    ai_service_common::utils::get_common_logger();
    status = start_server();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
  // Also after an error that escaped start_server: its scheduler may be running.
  return end_program(status);
}

}  // namespace ai_service::startup
