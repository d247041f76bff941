#include "ai_service/startup/start_server.h"

#include "ai_service/config/command_line.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/server/ai_service_server.h"

#include <exception>
#include <iostream>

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

 private:
  std::unique_ptr<scheduler::Scheduler> scheduler_;
  bool stop_on_return_;
};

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

  SchedulerHold scheduler(options.make_scheduler ? options.make_scheduler() : std::make_unique<scheduler::Scheduler>(),
                          options.stop_scheduler_on_return);
  scheduler->start();
  while (!scheduler->is_ready()) {
    if (scheduler->startup_failed()) {
      err << "Scheduler failed to start: " << scheduler->startup_error() << std::endl;
      return 1;
    }
    clock.sleep(1);
  }

  auto server = options.make_server ? options.make_server() : std::make_unique<server::AiServiceServer>();
  return server->run() == RunOutcome::FAILED_TO_LISTEN ? 1 : 0;
}

int run_program(int argc, char** argv) {
  try {
    const auto exit_code =
        config::apply_command_line(ai_service_common::config::CommandLine::from_main(argc, argv));
    if (exit_code) return *exit_code;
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
