/*
 * Turns a service's command line into process environment variables, a saved server configuration
 * and an optional subcommand call. The constructor does nearly everything: it collects the option
 * lists, registers them with the parser, parses, exports the environment options and then applies
 * the server options. The steps share args_, from which the environment options are removed once
 * handled, so that only server options and subcommand values remain. execute_commands() is a
 * separate, later call that works on that remainder.
 */
#include "ai_service_common/config/service_config_args_handler.h"

#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/models/server_config/server_data.h"
#include "ai_service_common/server_registry/server_config.h"
#include "ai_service_common/server_registry/server_type.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ai_service_common::config {

namespace {

using models::server_config::ServerData;
using server_registry::ServerType;

// "log_level" becomes "LOG_LEVEL". The lambda takes unsigned char because std::toupper is
// undefined for negative char values.
std::string env_name(const std::string& option_name) {
  std::string name = option_name;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

void append(Arguments& group, std::initializer_list<Argument> args) {
  group.args.insert(group.args.end(), args.begin(), args.end());
}

// Keeps integers as JSON numbers instead of turning them into text. ArgValue has just two
// alternatives, so the std::get cannot fail once the text case is ruled out.
record::Json to_json(const ArgValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::get<std::int64_t>(value);
}

}  // namespace

// Copies the words, so later changes to argv have no effect. An argc of 0 gives an empty list,
// which the constructor and parse_args() both allow for.
CommandLine CommandLine::from_main(int argc, char** argv) { return CommandLine{std::vector<std::string>(argv, argv + argc)}; }

std::string get_copyright_notice() {
  const std::time_t now = std::time(nullptr);
  // tm_year counts from 1900, so 125 is printed as 2025. localtime_r fills this local buffer
  // instead of the static one that localtime shares.
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("Copyright (c) {} {}. All rights reserved.", local.tm_year + 1900, SERVICE_AUTHOR);
}

// The parser's initializer reads the member command_line_, because the parameter has been moved
// from by then; command_line_ must therefore be declared before parser_ in the class. Construction
// can end in ProgramExit, for example on --help, before the environment or the stored
// configuration is touched.
ServiceConfigArgsHandler::ServiceConfigArgsHandler(std::string description, CommandLine command_line,
                                                   std::optional<std::string> parse_server_type,
                                                   std::optional<Commands> commands,
                                                   std::optional<Arguments> custom_args)
    : command_line_(std::move(command_line)),
      parser_(command_line_.argv.empty() ? std::string(SERVICE_APP_NAME)
                                         : std::filesystem::path(command_line_.argv.front()).filename().string(),
              get_copyright_notice() + "\n\n" + description) {
  setup_env_args(custom_args);
  add_env_args();
  commands_ = std::move(commands);
  parse_server_type_ = std::move(parse_server_type);
  // An empty server type counts as none: the server options are not registered, so "--port" is
  // then an unknown option unless custom_args defines it.
  if (parse_server_type_ && !parse_server_type_->empty()) {
    setup_server_args();
    add_server_args();
  }
  if (commands_) add_command_parser();
  args_ = parse_args();
  handle_env_args();
  // The hook runs after the environment variables are set and before the server configuration is
  // read or saved, so it sees the former and can still act ahead of the latter.
  if (command_line_.before_listen_config) command_line_.before_listen_config();
  apply_server_config();
}

// The order here is the order in the help text and of the later export, with custom options
// between the service and chunk ones. A custom name that repeats a built-in one, such as
// "chunk_size", makes add_option throw std::invalid_argument.
void ServiceConfigArgsHandler::setup_env_args(const std::optional<Arguments>& custom_args) {
  env_args_ = Arguments{};
  setup_service_env_args();
  setup_custom_env_args(custom_args);
  setup_chunk_env_args();
}

void ServiceConfigArgsHandler::setup_service_env_args() {
  append(env_args_, {
                        {"service_root_dir", ValueKind::TEXT, "The root directory of the service"},
                        {"service_system_dir", ValueKind::TEXT, "The system directory of the service"},
                        {"service_volume_dir", ValueKind::TEXT, "The volume directory of the service"},
                        {"group_id", ValueKind::TEXT, "The id of the service"},
                        {"service_frontend", ValueKind::TEXT, "The frontend of the service"},
                        {"log_level", ValueKind::TEXT, "The logging level (DEBUG, INFO, WARNING, ERROR, CRITICAL)"},
                    });
}

void ServiceConfigArgsHandler::setup_custom_env_args(const std::optional<Arguments>& custom_args) {
  if (custom_args) env_args_.args.insert(env_args_.args.end(), custom_args->args.begin(), custom_args->args.end());
}

void ServiceConfigArgsHandler::setup_chunk_env_args() {
  append(env_args_, {
                        {"chunk_size", ValueKind::INTEGER, "The chunk size of the service"},
                        {"chunk_overlap", ValueKind::INTEGER, "The chunk overlap of the service"},
                        {"max_allowed_chunk_embedding_size", ValueKind::INTEGER,
                         "The max allowed chunk embedding size of the service"},
                    });
}

// These names are also the JSON keys from which apply_server_config() builds ServerData, so
// renaming one changes both the option and the key.
void ServiceConfigArgsHandler::setup_server_args() {
  server_args_ = Arguments{{
      {"socket_type", ValueKind::TEXT, "The type of the socket"},
      {"host", ValueKind::TEXT, "The host of the server"},
      {"port", ValueKind::INTEGER, "The port of the server"},
      {"port_max", ValueKind::INTEGER, "The max port of the server"},
  }};
}

void ServiceConfigArgsHandler::add_env_args() {
  for (const auto& arg : env_args_.args) parser_.add_option(arg.name, arg.type, arg.help);
}

void ServiceConfigArgsHandler::add_server_args() {
  for (const auto& arg : server_args_.args) parser_.add_option(arg.name, arg.type, arg.help);
}

// The parser learns command.name, while execute_commands() looks the parsed word up by map key, so
// key and name must be equal for a command to be found.
void ServiceConfigArgsHandler::add_command_parser() {
  parser_.add_subcommands(commands_->dest, commands_->help);
  for (const auto& [word, command] : commands_->commands) {
    OptionParser& sub = parser_.add_subcommand(command.name, command.help);
    for (const auto& arg : command.args.args) sub.add_positional(arg.name, arg.type, arg.help);
  }
}

ArgValues ServiceConfigArgsHandler::parse_args() {
  // Skips the program name. With an empty argv, begin() + 1 would lie past the end, so the range
  // becomes end to end.
  const std::vector<std::string> args(command_line_.argv.empty() ? command_line_.argv.end()
                                                                 : command_line_.argv.begin() + 1,
                                      command_line_.argv.end());
  return parser_.parse(args, *command_line_.out, *command_line_.err);
}

void ServiceConfigArgsHandler::handle_env_args() {
  for (const auto& arg : env_args_.args) {
    const auto found = args_.find(arg.name);
    const std::optional<ArgValue> value = found != args_.end() ? found->second : std::nullopt;
    // Removed even when no value was given, so that execute_commands() does not pass environment
    // options on. The value was copied above because erasing invalidates the iterator.
    if (found != args_.end()) args_.erase(found);
    // Absent, empty and 0 values export nothing: "--chunk_overlap 0" leaves an existing
    // CHUNK_OVERLAP as it was.
    if (!is_truthy(value)) continue;
    const std::string text = to_text(*value);
    // The final 1 replaces an existing variable, so the command line wins over the inherited
    // environment. setenv must not run while other threads read the environment.
    if (::setenv(env_name(arg.name).c_str(), text.c_str(), 1) != 0) {
      // errno is captured before the stream output, which could overwrite it.
      const std::error_code error(errno, std::generic_category());
      *command_line_.out << "Error setting env var " << arg.name << ":" << text << " " << error.message() << std::endl;
      throw std::system_error(error);
    }
  }
}

// Holds only the options that carry a truthy value; "--port 0" is left out just as if it had not
// been given.
record::OrderedMap<ArgValue> ServiceConfigArgsHandler::get_server_config() const {
  record::OrderedMap<ArgValue> config;
  if (!parse_server_type_ || parse_server_type_->empty()) return config;
  for (const auto& arg : server_args_.args) {
    const auto found = args_.find(arg.name);
    if (found != args_.end() && is_truthy(found->second)) config[arg.name] = *found->second;
  }
  return config;
}

void ServiceConfigArgsHandler::apply_server_config() {
  const auto listen = get_server_config();
  // Returns before the registry is consulted, so a start without server options leaves the stored
  // configuration alone. Past this point parse_server_type_ is known to be set, since
  // get_server_config() returns nothing without it.
  if (listen.empty()) {
    *command_line_.out << "No config provided." << std::endl;
    return;
  }
  record::Json given = record::Json::object();
  for (const auto& [name, value] : listen) given[name] = to_json(value);
  const auto server_data = record::from_json<ServerData>(given);
  const auto server_name = ServerType::get_inference_service_by_value(*parse_server_type_).name;
  // The namespace qualifier is needed, as the bare name would find the member function called
  // above.
  auto server_config = server_registry::get_server_config(server_name);
  server_config.overwrite(server_data);
  server_config.save();
}

// Looks under the fixed key "command", so the Commands given to the constructor must use that as
// dest. Without a chosen word it throws std::invalid_argument.
record::Json ServiceConfigArgsHandler::execute_commands() const {
  const auto chosen = args_.find("command");
  if (chosen == args_.end() || !is_truthy(chosen->second) || !commands_) {
    throw std::invalid_argument("No command provided");
  }
  const auto word = to_text(*chosen->second);
  const auto command = commands_->commands.find(word);
  if (command == commands_->commands.end()) throw std::out_of_range("Unknown command: " + word);
  // The function receives everything left in args_ except the command word. With a server type
  // set, that includes host, port and the other server options, as std::nullopt where they were
  // not given.
  ArgValues named;
  for (const auto& [name, value] : args_) {
    if (name != "command") named[name] = value;
  }
  return command->second.func(named);
}

void ServiceConfigArgsHandler::print_help() const {
  *command_line_.out << get_copyright_notice() << "\n" << parser_.format_help();
  command_line_.out->flush();
}

}  // namespace ai_service_common::config
