// The program's start-up: the command line into the environment and the listen
// configuration, then the scheduler, then - once the scheduler is ready - the HTTP server on
// the calling thread until it stops. src/app/main.cpp only calls run_program.
//
// SIGTERM and SIGINT stop the program: the HTTP server stops accepting and answers the
// requests it has (within its drain bound), the scheduler stops at once when it is waiting and
// at the end of its round otherwise (waited for up to 30 s), the Unix-domain socket file goes,
// and start_server returns 0. A round that outlasts the wait is abandoned: the process then
// ends without running static destructors (end_program), as after a kill.
//
// Exit statuses: 0 after a help request or when the HTTP server stopped; 2 for a command
// line the parser refused; 1 when a start-up step failed (the error on standard error; a
// setting that does not validate and another service holding the root folder are named, a
// state file that does not load is named with its error), when
// the scheduler gave up starting (its error on standard error: the readiness wait timed out
// or its embedding contexts could not be reloaded), or when the HTTP server could not listen
// ("Failed to bind port: " and the error are on standard output by then).
//
// Thread safety: call once, from main(), before any other thread exists.
#pragma once

#include "ai_service/scheduler/scheduler.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_server_base/server/ai_service_app.h"

#include <functional>
#include <iosfwd>
#include <memory>

namespace ai_service::startup {

struct StartServerOptions {
  // Paces the readiness poll (1 second between questions). Unset: the system clock.
  ai_service_common::utils::Clock* clock = nullptr;
  // Unset: a Scheduler with the service's own settings.
  std::function<std::unique_ptr<scheduler::Scheduler>()> make_scheduler;
  // Unset: the service's AiServiceServer.
  std::function<std::unique_ptr<ai_service_server_base::server::AiServiceApp>()> make_server;
  // Where a start-up failure of the scheduler is written. Unset: standard error.
  std::ostream* err = nullptr;
  // How long the end of the program (a stop signal, a failure to listen) waits for the
  // scheduler to reach its safe point, the end of its round.
  double scheduler_stop_seconds = 30;
  // Without a stop signal the service leaves its scheduler thread running until the process
  // ends; tests set this to have the scheduler stopped and joined on return.
  bool stop_scheduler_on_return = false;
};

// Loads the queue, progress and task-record stores (under QUORVA the task-record folder,
// which the scheduler's start-up clean-up empties, is deleted first, so no record file there
// can stop the start), sets the task classes up (their class-level settings, such as the
// document image limit, are read now and kept), creates
// and starts the scheduler, asks is_ready at once and then once a second until it is true,
// then creates the HTTP server and runs it. Returns 1 before creating the scheduler when a
// state file does not load ("Could not load <path>: <error>" written to `err`, the file
// untouched), 1 without creating the server when the scheduler's start-up failed (the error
// written to `err`), 1 when the server could not listen, 0 when it stopped. On the way out
// after a stop signal or a failure to listen the scheduler is asked to stop and waited for
// up to options.scheduler_stop_seconds; when it is still in its round then, its thread is
// left running (see end_program). Errors of creating the scheduler or the server pass on.
int start_server(StartServerOptions options = {});

// The program's way out with `status` after start_server: returns it when no thread of the
// program is left running. When the scheduler's thread is still in a round, or request
// handlers still run past the drain bound, the standard streams are flushed and the process
// ends at once with `status` (_exit), without running static destructors under them.
int end_program(int status);

// The program: apply_command_line, whose hook reads every setting (one that does not
// validate ends the start with status 1, named on standard error) and takes the service
// root folder for the process (ServiceFolderLock: a second service on the folder ends with
// status 1 before it reads or writes anything there), then start_server and end_program.
// An error that escapes is written to standard error and answered 1.
int run_program(int argc, char** argv);

}  // namespace ai_service::startup
