/*
 * Parses command-line arguments into named values and writes the usage, help and error texts. The
 * options, positionals and subcommands must be declared first; parsing is const and leaves them
 * unchanged. parse_known first classifies the arguments, then takes values in order, handing what
 * follows a subcommand's name to that subcommand's own parser. Arguments nobody recognizes are
 * collected and refused by parse at the top level. Help and errors both end in a thrown
 * ProgramExit, with code 0 or 2, after the text has been written and flushed.
 */
#include "ai_service_common/config/option_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <regex>
#include <stdexcept>

namespace ai_service_common::config {

namespace {

// Limits the usage lines only; descriptions and help texts are not wrapped.
constexpr std::size_t kTextWidth = 78;
constexpr std::size_t kMaxHelpPosition = 24;

std::string upper(std::string text) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values other than
  // EOF, which a plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// Arguments such as "-5" or "-.5" are values, never options: no option looks like a number.
bool looks_like_negative_number(const std::string& arg) {
  // Accepts "-5", "-.5" and "-1.5", but not "-5." or "-1e3". Being static, the pattern is compiled
  // once.
  static const std::regex pattern(R"(^-\d+$|^-\d*\.\d+$)");
  return std::regex_match(arg, pattern);
}

// Lays out one help entry: the invocation, then its help at the help column or on the next
// line when the invocation is too wide.
void format_entry(std::string& out, std::size_t indent, const std::string& invocation, const std::string& help,
                  std::size_t help_position) {
  // The 2 is the least gap between invocation and help. At indent 2 and help position 24,
  // invocations of up to 20 characters share the line with their help. The help position must be
  // at least indent + 2 or the unsigned subtraction wraps; format_help ensures this, as "-h,
  // --help" alone makes it 14.
  const std::size_t action_width = help_position - indent - 2;
  out += std::string(indent, ' ') + invocation;
  if (help.empty()) {
    out += "\n";
  } else if (invocation.size() <= action_width) {
    out += std::string(action_width - invocation.size() + 2, ' ') + help + "\n";
  } else {
    out += "\n" + std::string(help_position, ' ') + help + "\n";
  }
}

}  // namespace

// One option or positional. It is built by aggregate initialization, so the order of the fields
// must match the brace lists in this file.
struct OptionParser::Argument {
  std::string name;
  ValueKind kind = ValueKind::TEXT;
  std::string help;
  bool is_help = false;
  bool positional = false;

  std::string option_string() const { return "--" + name; }
  // How messages name the argument: "--port", "-h/--help", or a positional's name.
  std::string display() const { return is_help ? "-h/--help" : positional ? name : option_string(); }
  std::string invocation() const {
    if (is_help) return "-h, --help";
    return positional ? name : option_string() + " " + upper(name);
  }
  std::string usage() const {
    if (is_help) return "[-h]";
    return positional ? name : "[" + option_string() + " " + upper(name) + "]";
  }
};

// Holds a full parser whose program name includes the subcommand, so its usage and errors name the
// whole command.
struct OptionParser::Subcommand {
  Subcommand(std::string n, std::string h, std::string prog) : name(std::move(n)), help(std::move(h)), parser(std::move(prog), "") {}
  std::string name;
  std::string help;
  OptionParser parser;
};

// False for an unset value, an empty text and the number 0. The text "0" is true, since only
// emptiness counts for text.
bool is_truthy(const std::optional<ArgValue>& value) {
  if (!value) return false;
  if (const auto* text = std::get_if<std::string>(&*value)) return !text->empty();
  return std::get<std::int64_t>(*value) != 0;
}

std::string to_text(const ArgValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(std::get<std::int64_t>(value));
}

// Accepts surrounding whitespace, one sign and single underscores between digits: " -1_000 " gives
// -1000. Returns nothing for empty, malformed or out-of-range text.
std::optional<std::int64_t> parse_decimal(const std::string& text) {
  auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  bool negative = false;
  // The increment steps past either sign, while only "-" sets the flag.
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  if (begin == end) return std::nullopt;
  // Magnitude accumulated as unsigned so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  bool previous_digit = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '_') {
      // Refuses a leading, doubled or trailing underscore, as in "_1", "1__0" and "1_".
      if (!previous_digit || i + 1 == end) return std::nullopt;
      previous_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying so that nothing overflows. For a positive number at magnitude
    // 922337203685477580, digit 7 gives the same quotient and passes, while digit 8 gives ...579
    // and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
    previous_digit = true;
  }
  // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

OptionParser::OptionParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
  // Help is registered first, so it leads the usage and help lists, and looking up "-h" always
  // finds it.
  options_.push_back(Argument{"help", ValueKind::TEXT, "show this help message and exit", true, false});
}

// Defined here because destroying the owned Subcommand objects needs their complete type.
OptionParser::~OptionParser() = default;

void OptionParser::add_option(const std::string& name, ValueKind kind, const std::string& help) {
  // Also refuses "help", which the constructor has already taken.
  if (find_option("--" + name) != nullptr) {
    throw std::invalid_argument(fmt::format("argument --{0}: conflicting option string: --{0}", name));
  }
  options_.push_back(Argument{name, kind, help, false, false});
}

void OptionParser::add_subcommands(const std::string& dest, const std::string& help) {
  if (subcommand_dest_) throw std::invalid_argument("cannot have multiple subparser arguments");
  // The name under which parse reports the chosen subcommand.
  subcommand_dest_ = dest;
  subcommand_help_ = help;
}

OptionParser& OptionParser::add_subcommand(const std::string& name, const std::string& help) {
  if (!subcommand_dest_) throw std::logic_error("add_subcommands must come before add_subcommand");
  // Each subcommand is allocated on its own, so the parser reference returned here stays valid
  // when later additions make the vector grow.
  subcommands_.push_back(std::make_unique<Subcommand>(name, help, prog_ + " " + name));
  return subcommands_.back()->parser;
}

void OptionParser::add_positional(const std::string& name, ValueKind kind, const std::string& help) {
  positionals_.push_back(Argument{name, kind, help, false, true});
}

// Matches whole option strings only; abbreviations are resolved in parse_known. The pointer refers
// into options_, so adding an option may invalidate it.
const OptionParser::Argument* OptionParser::find_option(const std::string& option_string) const {
  for (const auto& option : options_) {
    if (option_string == option.option_string() || (option.is_help && option_string == "-h")) return &option;
  }
  return nullptr;
}

// Always throws, so callers such as convert may end with it and return nothing.
void OptionParser::fail(std::ostream& err, const std::string& message) const {
  err << format_usage() << prog_ << ": error: " << message << "\n";
  err.flush();
  throw ProgramExit(2);
}

ArgValue OptionParser::convert(const Argument& argument, const std::string& text, std::ostream& err) const {
  if (argument.kind == ValueKind::TEXT) return text;
  if (auto number = parse_decimal(text)) return *number;
  fail(err, fmt::format("argument {}: invalid int value: '{}'", argument.display(), text));
}

ArgValues OptionParser::parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const {
  std::vector<std::string> extras;
  ArgValues values = parse_known(args, extras, out, err);
  // Extras from subcommands arrive here as well, so one message lists them all under this parser's
  // usage.
  if (!extras.empty()) fail(err, "unrecognized arguments: " + join(extras, " "));
  return values;
}

ArgValues OptionParser::parse_known(const std::vector<std::string>& args, std::vector<std::string>& extras,
                                    std::ostream& out, std::ostream& err) const {
  ArgValues values;
  for (const auto& option : options_) {
    // Every name starts out unset, so a caller finds an entry even for an option that was not
    // given.
    if (!option.is_help) values[option.name] = std::nullopt;
  }
  if (subcommand_dest_) values[*subcommand_dest_] = std::nullopt;
  for (const auto& positional : positionals_) values[positional.name] = std::nullopt;

  // First pass: what each argument is. An ambiguous abbreviation is refused here, before any
  // value is taken.
  enum class Kind { OPTION, VALUE, SEPARATOR };
  // Each argument yields exactly one item, in order, so index i means the same in `items` and
  // `args`. The second pass relies on this to fetch the texts.
  struct Item {
    Kind kind;
    const Argument* option = nullptr;  // null for an unknown option
    std::optional<std::string> explicit_value;
  };
  std::vector<Item> items;
  bool only_values = false;
  for (const auto& arg : args) {
    if (only_values) {
      items.push_back({Kind::VALUE});
      continue;
    }
    // Everything after the first "--" is a value, even if it begins with a dash.
    if (arg == "--") {
      only_values = true;
      items.push_back({Kind::SEPARATOR});
      continue;
    }
    // An empty argument and a lone "-" are values too.
    if (arg.size() < 2 || arg[0] != '-') {
      items.push_back({Kind::VALUE});
      continue;
    }
    // Whole names are tried before abbreviations, so "--port" is not ambiguous beside an option
    // named "--port-range".
    if (const auto* exact = find_option(arg)) {
      items.push_back({Kind::OPTION, exact});
      continue;
    }
    const auto equals = arg.find('=');
    const std::string name_part = arg.substr(0, equals);
    std::optional<std::string> explicit_value;
    // "--name=" gives an empty explicit value, which differs from no value: the option then does
    // not take the next argument.
    if (equals != std::string::npos) explicit_value = arg.substr(equals + 1);
    if (const auto* exact = find_option(name_part); exact != nullptr && explicit_value) {
      items.push_back({Kind::OPTION, exact, explicit_value});
      continue;
    }
    std::vector<const Argument*> matches;
    if (arg.starts_with("--")) {
      for (const auto& option : options_) {
        // Compares only the part before "=", so "--po=80" can stand for "--port=80" when no other
        // option begins with "--po".
        if (option.option_string().starts_with(name_part)) matches.push_back(&option);
      }
    } else if (arg.starts_with("-h")) {
      // "-hVALUE": the short help option with a value attached.
      items.push_back({Kind::OPTION, find_option("-h"), arg.substr(2)});
      continue;
    }
    if (matches.size() > 1) {
      std::vector<std::string> names;
      for (const auto* match : matches) names.push_back(match->option_string());
      fail(err, fmt::format("ambiguous option: {} could match {}", name_part, join(names, ", ")));
    }
    if (matches.size() == 1) {
      items.push_back({Kind::OPTION, matches[0], explicit_value});
    } else if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos) {
      items.push_back({Kind::VALUE});
    } else {
      // The null option marks an unknown one. Whether it takes a value cannot be known, so an
      // argument after it is handled on its own.
      items.push_back({Kind::OPTION, nullptr});
    }
  }

  // Second pass: take the values in order.
  std::size_t next_positional = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.kind == Kind::SEPARATOR) continue;
    if (item.kind == Kind::VALUE) {
      // When subcommands are declared, the first value not taken by an option must name one of
      // them.
      if (subcommand_dest_) {
        const std::string& word = args[i];
        auto found = std::find_if(subcommands_.begin(), subcommands_.end(),
                                  [&](const auto& command) { return command->name == word; });
        if (found == subcommands_.end()) {
          std::vector<std::string> choices;
          for (const auto& command : subcommands_) choices.push_back("'" + command->name + "'");
          fail(err, fmt::format("argument {}: invalid choice: '{}' (choose from {})", *subcommand_dest_, word,
                                join(choices, ", ")));
        }
        values[*subcommand_dest_] = word;
        // The subcommand's parser receives the raw texts after its name. For {"--a", "1", "run",
        // "--b", "2"}, i is 2 and the rest is {"--b", "2"}.
        const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        // The subcommand's values replace those of the same name here, even with an unset one. The
        // loop then ends, since the remaining arguments have been parsed.
        for (auto& [name, value] : (*found)->parser.parse_known(rest, extras, out, err)) values[name] = value;
        break;
      }
      if (next_positional < positionals_.size()) {
        const Argument& positional = positionals_[next_positional++];
        values[positional.name] = convert(positional, args[i], err);
      } else {
        extras.push_back(args[i]);
      }
      continue;
    }
    if (item.option == nullptr) {
      extras.push_back(args[i]);
      continue;
    }
    const Argument& option = *item.option;
    // Help acts when its turn comes: a bad value before it is reported instead, while a missing
    // positional, checked after the loop, does not prevent it.
    if (option.is_help) {
      if (item.explicit_value) {
        fail(err, fmt::format("argument {}: ignored explicit argument '{}'", option.display(), *item.explicit_value));
      }
      out << format_help();
      out.flush();
      throw ProgramExit(0);
    }
    std::string text;
    if (item.explicit_value) {
      // An attached value is used as it stands, even if it begins with a dash.
      text = *item.explicit_value;
    } else if (i + 1 < items.size() && items[i + 1].kind == Kind::VALUE) {
      // The increment consumes the value so that the loop does not treat it again as a positional
      // or subcommand. Another option or "--" in this place is not a value and leads to the error
      // below.
      text = args[++i];
    } else {
      fail(err, fmt::format("argument {}: expected one argument", option.display()));
    }
    // A repeated option keeps its last value.
    values[option.name] = convert(option, text, err);
  }
  // Positionals are filled in order, so those from next_positional on are the missing ones.
  if (next_positional < positionals_.size()) {
    std::vector<std::string> missing;
    for (std::size_t i = next_positional; i < positionals_.size(); ++i) missing.push_back(positionals_[i].name);
    fail(err, "the following arguments are required: " + join(missing, ", "));
  }
  return values;
}

std::vector<std::string> OptionParser::usage_parts() const {
  std::vector<std::string> parts;
  for (const auto& option : options_) parts.push_back(option.usage());
  return parts;
}

std::string OptionParser::format_usage() const {
  const std::string prefix = "usage: ";
  std::vector<std::string> option_parts = usage_parts();
  std::vector<std::string> positional_parts;
  for (const auto& positional : positionals_) positional_parts.push_back(positional.usage());
  if (subcommand_dest_) {
    std::vector<std::string> names;
    for (const auto& command : subcommands_) names.push_back(command->name);
    positional_parts.push_back("{" + join(names, ",") + "} ...");
  }
  std::vector<std::string> all = option_parts;
  all.insert(all.end(), positional_parts.begin(), positional_parts.end());
  const std::string one_line = prefix + prog_ + " " + join(all, " ");
  if (one_line.size() <= kTextWidth) return one_line + "\n";

  // Too wide: options flow after the program name, positionals start a line of their own,
  // continuation lines aligned under the first option.
  const std::string indent(prefix.size() + prog_.size() + 1, ' ');
  std::vector<std::string> lines;
  auto flow = [&](const std::vector<std::string>& parts, std::string line) {
    for (const auto& part : parts) {
      // The second condition keeps a part that is too wide by itself from leaving an empty line
      // before it; such a part simply overruns the width.
      if (line.size() + 1 + part.size() > kTextWidth && line.size() > indent.size()) {
        lines.push_back(line);
        // One space short of the indent, because adding a part puts a space in front of it.
        line = indent.substr(0, indent.size() - 1);
      }
      line += " " + part;
    }
    lines.push_back(line);
  };
  flow(option_parts, prefix + prog_);
  if (!positional_parts.empty()) flow(positional_parts, indent.substr(0, indent.size() - 1));
  return join(lines, "\n") + "\n";
}

std::string OptionParser::format_help() const {
  // The widths include the indent, 2 for arguments and 4 for subcommand names. With "--port PORT"
  // as the widest entry, 11 + 2 + 2 puts the help texts at column 15. The braced list of
  // subcommands is not measured, so its help may move to the next line.
  std::size_t widest = 0;
  for (const auto& option : options_) widest = std::max(widest, option.invocation().size() + 2);
  for (const auto& positional : positionals_) widest = std::max(widest, positional.invocation().size() + 2);
  for (const auto& command : subcommands_) widest = std::max(widest, command->name.size() + 4);
  const std::size_t help_position = std::min(widest + 2, kMaxHelpPosition);

  std::string out = format_usage();
  if (!description_.empty()) out += "\n" + description_ + "\n";
  if (!positionals_.empty() || subcommand_dest_) {
    out += "\npositional arguments:\n";
    for (const auto& positional : positionals_) format_entry(out, 2, positional.invocation(), positional.help, help_position);
    if (subcommand_dest_) {
      std::vector<std::string> names;
      for (const auto& command : subcommands_) names.push_back(command->name);
      format_entry(out, 2, "{" + join(names, ",") + "}", subcommand_help_, help_position);
      // Listed deeper than the braced line, each with its own help but in the same help column.
      for (const auto& command : subcommands_) format_entry(out, 4, command->name, command->help, help_position);
    }
  }
  out += "\noptions:\n";
  for (const auto& option : options_) format_entry(out, 2, option.invocation(), option.help, help_position);
  return out;
}

}  // namespace ai_service_common::config
