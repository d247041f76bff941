// The command-line handler: turns the program's options into process environment variables
// (read later by the settings) and into the listen configuration file of the server type it
// is given. All of its work happens in its construction, which the program entry runs once,
// on the main thread, before any setting is read and before any other thread exists.
//
// Options, in registration order: the six service options, the caller's custom options,
// the three chunk options (each written, when truthy, to the environment under its name in
// capital letters), then, with a server type, the four listen options (socket_type, host,
// port, port_max), which go into "<server name>-config.json" and never into the environment.
//
// Exits: a command line the parser refuses, or a help request, throws ProgramExit (status 2
// or 0) before anything is written; main() returns that status. Any other failure (setting a
// variable, the command line's before_listen_config hook, listen options that do not
// validate, settings that do not validate, a failed write) propagates out of the
// constructor.
//
// Thread safety: none; writes the process environment. Build it once, on the main thread.
#pragma once

#include "ai_service_common/config/option_parser.h"
#include "ai_service_common/record/record.h"

#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ai_service_common::config {

struct Argument {
  std::string name;  // without hyphens; the upper-cased name is its environment variable
  ValueKind type = ValueKind::TEXT;
  std::string help;
};

struct Arguments {
  std::vector<Argument> args;
};

struct Command {
  std::string name;
  std::string help;
  // Called by execute_commands with every parsed value left in `args` except "command".
  std::function<record::Json(const ArgValues&)> func;
  Arguments args;  // the subcommand's positional arguments
};

struct Commands {
  std::string dest;
  std::string help;
  record::OrderedMap<Command> commands;  // keyed by the commands' names, in table order
};

// The process's command line as main() received it, and where the handler writes.
struct CommandLine {
  std::vector<std::string> argv;  // argv[0] is the program name
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // Runs once the options are in the environment and before the listen configuration file
  // is written: the program checks its settings and takes its hold on the service folder
  // here, so that a start refused for either writes nothing. Its errors propagate.
  std::function<void()> before_listen_config;

  static CommandLine from_main(int argc, char** argv);
};

// The notice line at the head of the help; carries the current year of the local clock.
std::string get_copyright_notice();

class ServiceConfigArgsHandler {
 public:
  ServiceConfigArgsHandler(std::string description, CommandLine command_line,
                           std::optional<std::string> parse_server_type = std::nullopt,
                           std::optional<Commands> commands = std::nullopt,
                           std::optional<Arguments> custom_args = std::nullopt);
  ServiceConfigArgsHandler(const ServiceConfigArgsHandler&) = delete;
  ServiceConfigArgsHandler& operator=(const ServiceConfigArgsHandler&) = delete;

  // The listen options set to a truthy value, in the order socket_type, host, port,
  // port_max; empty without a server type.
  record::OrderedMap<ArgValue> get_server_config() const;

  // Runs the chosen subcommand's function. Throws std::invalid_argument
  // "No command provided" when no subcommand was chosen.
  record::Json execute_commands() const;

  // The notice line, then the parser's full help, on the output stream.
  void print_help() const;

  // The parsed values; after construction only the listen options and subcommand values.
  const ArgValues& args() const noexcept { return args_; }
  const Arguments& env_args() const noexcept { return env_args_; }
  const std::optional<std::string>& parse_server_type() const noexcept { return parse_server_type_; }

 private:
  void setup_env_args(const std::optional<Arguments>& custom_args);
  void setup_service_env_args();
  void setup_custom_env_args(const std::optional<Arguments>& custom_args);
  void setup_chunk_env_args();
  void setup_server_args();
  void add_env_args();
  void add_server_args();
  void add_command_parser();
  ArgValues parse_args();
  void handle_env_args();
  void apply_server_config();

  CommandLine command_line_;
  OptionParser parser_;
  Arguments env_args_;
  std::optional<Commands> commands_;
  std::optional<std::string> parse_server_type_;
  Arguments server_args_;
  ArgValues args_;
};

}  // namespace ai_service_common::config
