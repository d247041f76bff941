// A small command-line option parser with the conventions the service's users know:
//
//   --name value and --name=value; an unambiguous leading part of a name stands for the whole
//   name, and an exact name wins over longer names it begins; the last value of a repeated
//   option counts; -h/--help prints the help and exits 0; an unknown option, a missing value,
//   an ambiguous abbreviation or a value an integer option cannot take prints the usage line
//   and the error to the error stream and exits 2. Options have no defaults: an option not
//   given is absent. An optional group of subcommands takes the first positional word, and
//   every argument after it goes to that subcommand's parser, which has positionals only.
//
// "Exits" means throwing ProgramExit with the status after the text has been written; the
// program's main() turns it into its exit status, and tests catch it.
//
// Thread safety: none; build and use a parser on one thread.
#pragma once

#include "ai_service_common/record/record.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace ai_service_common::config {

// How the parser converts an option's text.
enum class ValueKind { TEXT, INTEGER };

using ArgValue = std::variant<std::string, std::int64_t>;
// Parsed values by name, in registration order; std::nullopt for an option not given.
using ArgValues = record::OrderedMap<std::optional<ArgValue>>;

// Raised once the parser has written its help (status 0) or its error (status 2).
class ProgramExit : public std::exception {
 public:
  explicit ProgramExit(int status) : status_(status) {}
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return "program exit requested by the command line"; }

 private:
  int status_;
};

// Truthiness of a parsed value: given, and not an empty text nor the integer 0.
bool is_truthy(const std::optional<ArgValue>& value);

// The value as the environment takes it: text unchanged, an integer as its decimal digits.
std::string to_text(const ArgValue& value);

// Python-style int(): optional blanks around, optional sign, decimal digits with single
// underscores between them ("07" is 7). std::nullopt when the text is no integer or
// does not fit in 64 bits.
std::optional<std::int64_t> parse_decimal(const std::string& text);

class OptionParser {
 public:
  // `description` is shown as it is, line breaks kept.
  OptionParser(std::string prog, std::string description);
  ~OptionParser();
  OptionParser(const OptionParser&) = delete;
  OptionParser& operator=(const OptionParser&) = delete;

  // Registers "--name". Throws std::invalid_argument when the name is taken.
  void add_option(const std::string& name, ValueKind kind, const std::string& help);

  // Starts the one subcommand group: the chosen word is stored under `dest` (absent when no
  // subcommand is given, which is allowed).
  void add_subcommands(const std::string& dest, const std::string& help);
  // Adds a subcommand and returns its parser, owned by this one, for its positionals.
  OptionParser& add_subcommand(const std::string& name, const std::string& help);
  // Registers a required positional argument (subcommand parsers).
  void add_positional(const std::string& name, ValueKind kind, const std::string& help);

  // Parses `args` (without the program name). Help goes to `out`; usage and errors to `err`.
  ArgValues parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const;

  std::string format_usage() const;
  std::string format_help() const;

 private:
  struct Argument;
  struct Subcommand;

  ArgValues parse_known(const std::vector<std::string>& args, std::vector<std::string>& extras, std::ostream& out,
                        std::ostream& err) const;
  const Argument* find_option(const std::string& option_string) const;
  [[noreturn]] void fail(std::ostream& err, const std::string& message) const;
  ArgValue convert(const Argument& argument, const std::string& text, std::ostream& err) const;
  std::vector<std::string> usage_parts() const;

  std::string prog_;
  std::string description_;
  std::vector<Argument> options_;
  std::vector<Argument> positionals_;
  std::optional<std::string> subcommand_dest_;
  std::string subcommand_help_;
  std::vector<std::unique_ptr<Subcommand>> subcommands_;
};

}  // namespace ai_service_common::config
