// The service's command-line step of start-up: the handler built with the program's
// description, the server type "ai-server" and the program's 13 options, run on the
// process's command line before anything reads a setting.
//
// Thread safety: writes the process environment; call once from main() before any other
// thread exists.
#pragma once

#include "ai_service_common/config/service_config_args_handler.h"

#include <optional>
#include <string_view>

namespace ai_service::config {

inline constexpr std::string_view PROGRAM_DESCRIPTION = "A tool to manage the server configuration";

// The program's own options, in the order they are registered and listed in the help:
// database_host ... task_config_name.
ai_service_common::config::Arguments program_arguments();

// Runs the command-line handler. Returns the exit status when the program must end now:
// 0 after a help request, 2 for a command line the parser refused (usage and error already
// on the error stream, nothing written), 1 when a step failed (the error written to the
// error stream); std::nullopt when start-up goes on.
std::optional<int> apply_command_line(ai_service_common::config::CommandLine command_line);

}  // namespace ai_service::config
