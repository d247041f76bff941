/*
 * Declares the program's own options and runs the shared handler over the command line, turning
 * its exceptions into an optional exit status. An empty result means that start-up goes on, so a
 * caller must test for presence and not for zero: help yields a present 0.
 */
#include "ai_service/config/command_line.h"

#include "ai_service_common/server_registry/server_type.h"

#include <exception>
#include <string>

namespace ai_service::config {

using ai_service_common::config::Arguments;
using ai_service_common::config::CommandLine;
using ai_service_common::config::ProgramExit;
using ai_service_common::config::ServiceConfigArgsHandler;
using ai_service_common::config::ValueKind;
using ai_service_common::server_registry::ServerType;

// Builds a fresh list at each call; its order is the order of the help text, which the tests
// check.
Arguments program_arguments() {
  return Arguments{{
      {"database_host", ValueKind::TEXT, "The host of the database"},
      {"database_port", ValueKind::INTEGER, "The port of the database"},
      {"database_socket_file", ValueKind::TEXT, "The socket file of the database"},
      {"database_path", ValueKind::TEXT, "The path of the database"},
      {"schedule_interval", ValueKind::INTEGER, "The interval of the schedule in seconds"},
      // The three switches pass the user's text on; the settings decide its truth.
      {"dry_run", ValueKind::TEXT, "The dry run of the service"},
      {"keep_file_cache", ValueKind::TEXT, "The keep file cache of the service"},
      {"embedding_batch_size", ValueKind::INTEGER, "The batch size of the embedding"},
      {"max_queue_size", ValueKind::INTEGER, "The maximum size of the queue"},
      {"max_files_one_run", ValueKind::INTEGER, "The maximum files to run"},
      {"max_document_images", ValueKind::INTEGER, "The maximum number of images allowed in a document"},
      {"wait_inference_server_ready", ValueKind::TEXT, "Should wait inference server ready or not"},
      {"task_config_name", ValueKind::TEXT, "The name of the task configuration (without .json extension)"},
  }};
}

std::optional<int> apply_command_line(CommandLine command_line) {
  // Taken before command_line is moved into the handler; the catch block below still needs the
  // stream.
  std::ostream& err = *command_line.err;
  try {
    // Constructing the handler does all the work, and the object itself is not used afterwards.
    ServiceConfigArgsHandler handler(std::string(PROGRAM_DESCRIPTION), std::move(command_line),
                                     std::string(ServerType::AI_SERVER), std::nullopt, program_arguments());
  } catch (const ProgramExit& exit) {
    // The status is passed on without printing anything more, unlike the failure below.
    return exit.status();
  } catch (const std::exception& e) {
    err << e.what() << std::endl;
    // A failed step may come after the environment was written, so 1 does not mean that nothing
    // changed.
    return 1;
  }
  return std::nullopt;
}

}  // namespace ai_service::config
