/*
 * Exercises the parser through its public calls and compares parsed values, exit statuses and the
 * exact text on the two streams. The fixture holds one parser with four options, and its run()
 * gives each call fresh streams and turns a ProgramExit into plain data, so successes and refusals
 * can be listed as table rows. Subcommands get a parser of their own because the fixture has none,
 * and the integer rules are also checked directly on parse_decimal.
 */
#include "ai_service_common/config/option_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ai_service_common::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// When the parser exits, the assignment to values never happens, so values stays empty while out
// and err still hold what was written.
struct Outcome {
  int status = -1;  // -1: parsed
  ArgValues values;
  std::string out;
  std::string err;
};

class OptionParserTest : public ::testing::Test {
 protected:
  // The names overlap, which the abbreviation cases depend on: "port" is a whole name and also
  // begins "port_max", and "--h" fits both "host" and the built-in help. The description has a
  // blank line and an indented one, so re-wrapping it would show up in the help test.
  OptionParserTest() : parser_("prog", "First line\n\n  kept as written") {
    parser_.add_option("host", ValueKind::TEXT, "The host");
    parser_.add_option("port", ValueKind::INTEGER, "The port");
    parser_.add_option("port_max", ValueKind::INTEGER, "The max port");
    parser_.add_option("max_queue_size", ValueKind::INTEGER, "Queue size");
  }

  Outcome run(const std::vector<std::string>& args) const {
    Outcome outcome;
    std::ostringstream out;
    std::ostringstream err;
    // Only ProgramExit is caught; another exception type leaves run() and fails the test. The
    // streams are read after the try block, so their text is kept on both paths.
    try {
      outcome.values = parser_.parse(args, out, err);
    } catch (const ProgramExit& e) {
      outcome.status = e.status();
    }
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  OptionParser parser_;
};

TEST_F(OptionParserTest, ValuesAbbreviationsAndRepeats) {
  struct Case {
    std::vector<std::string> args;
    const char* option;
    std::optional<ArgValue> want;
  };
  // "-5" starts with a dash yet counts as the value of --port. An empty text, given as "" or after
  // "=", is a present value and differs from std::nullopt. In "a=b" the equals sign belongs to the
  // value, since it is a separate word.
  const Case cases[] = {
      {{}, "port", std::nullopt},
      {{"--port", "7211"}, "port", std::int64_t{7211}},
      {{"--port=7211"}, "port", std::int64_t{7211}},
      {{"--port", "07"}, "port", std::int64_t{7}},
      {{"--port", " +1_000 "}, "port", std::int64_t{1000}},
      {{"--port", "-5"}, "port", std::int64_t{-5}},
      {{"--port", "1", "--port", "2"}, "port", std::int64_t{2}},
      {{"--port", "1", "--port_max", "9"}, "port", std::int64_t{1}},
      {{"--port_m", "9"}, "port_max", std::int64_t{9}},
      {{"--max_queue", "5"}, "max_queue_size", std::int64_t{5}},
      {{"--max_queue=5"}, "max_queue_size", std::int64_t{5}},
      {{"--host", ""}, "host", std::string()},
      {{"--host="}, "host", std::string()},
      {{"--host", "a=b"}, "host", std::string("a=b")},
      {{"--ho", "x y"}, "host", std::string("x y")},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    // This has to stop the test on failure: after an exit there are no values for the lookup
    // below.
    ASSERT_EQ(outcome.status, -1) << ::testing::PrintToString(c.args) << outcome.err;
    EXPECT_EQ(outcome.values.at(c.option), c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, "");
  }
  // Every option is present, absent ones as none, in registration order.
  const Outcome none = run({});
  std::vector<std::string> names;
  for (const auto& [name, value] : none.values) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "port", "port_max", "max_queue_size"}));
}

TEST_F(OptionParserTest, RefusalsExitTwoWithUsageOnTheErrorStream) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // "--po" begins two names and equals neither, so it is refused, whereas "--port" is settled by
  // the exact match. "--host --port 1" fails because a word that looks like an option is not taken
  // as a value. The 20-digit number is made of digits only but does not fit in 64 bits, so it gets
  // the same error as "7x".
  const Case cases[] = {
      {{"--po", "1"}, "ambiguous option: --po could match --port, --port_max"},
      {{"--po=1"}, "ambiguous option: --po could match --port, --port_max"},
      {{"--h", "x"}, "ambiguous option: --h could match --help, --host"},
      {{"--port", "7x"}, "argument --port: invalid int value: '7x'"},
      {{"--port", "1.5"}, "argument --port: invalid int value: '1.5'"},
      {{"--port", "99999999999999999999"}, "argument --port: invalid int value: '99999999999999999999'"},
      {{"--port"}, "argument --port: expected one argument"},
      {{"--host", "--port", "1"}, "argument --host: expected one argument"},
      {{"--host", "--", "x"}, "argument --host: expected one argument"},
      {{"--socket", "x"}, "unrecognized arguments: --socket x"},
      {{"extra"}, "unrecognized arguments: extra"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"--help=1"}, "argument -h/--help: ignored explicit argument '1'"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_THAT(outcome.err, StartsWith("usage: prog [-h] [--host HOST]")) << ::testing::PrintToString(c.args);
    EXPECT_THAT(outcome.err, HasSubstr(std::string("prog: error: ") + c.error + "\n"))
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(OptionParserTest, HelpExitsZeroWithOptionsInOrder) {
  // "--unknown --help" still exits 0, because unknown options are reported only after the
  // arguments have been walked. With "--help" first, the bad port value behind it is never
  // converted.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--help"}, {"--he"},
                                               {"--unknown", "--help"}, {"--help", "--port", "7x"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.err, "");
    // Wrapped usage lines are indented by 12, the width of "usage: prog ". Help texts start after
    // 24 characters; "--max_queue_size MAX_QUEUE_SIZE" is too long for that column, so its text
    // moves to the next line.
    EXPECT_EQ(outcome.out,
              "usage: prog [-h] [--host HOST] [--port PORT] [--port_max PORT_MAX]\n"
              "            [--max_queue_size MAX_QUEUE_SIZE]\n"
              "\n"
              "First line\n"
              "\n"
              "  kept as written\n"
              "\n"
              "options:\n"
              "  -h, --help            show this help message and exit\n"
              "  --host HOST           The host\n"
              "  --port PORT           The port\n"
              "  --port_max PORT_MAX   The max port\n"
              "  --max_queue_size MAX_QUEUE_SIZE\n"
              "                        Queue size\n");
  }
  // A bad value before the help request is refused first, as the arguments are taken in order.
  EXPECT_EQ(run({"--port", "7x", "--help"}).status, 2);
}

TEST_F(OptionParserTest, DuplicateNameIsAnError) {
  EXPECT_THROW(parser_.add_option("port", ValueKind::TEXT, "again"), std::invalid_argument);
  // The fixture never adds "help"; the name is taken by the parser's own -h/--help.
  EXPECT_THROW(parser_.add_option("help", ValueKind::TEXT, "again"), std::invalid_argument);
}

TEST(OptionParserSubcommandTest, WordSelectsTheSubcommandAndItsPositionals) {
  OptionParser parser("tool", "");
  parser.add_option("level", ValueKind::TEXT, "Level");
  parser.add_subcommands("command", "what to do");
  // add_subcommand returns the new subcommand's parser, so the chained call adds "count" to "copy"
  // and not to "tool".
  parser.add_subcommand("copy", "Copy a file").add_positional("count", ValueKind::INTEGER, "How many");
  parser.add_subcommand("list", "List files");
  std::ostringstream out;
  std::ostringstream err;

  const ArgValues copy = parser.parse({"--level", "x", "copy", "3"}, out, err);
  EXPECT_EQ(copy.at("command"), ArgValue(std::string("copy")));
  EXPECT_EQ(copy.at("count"), ArgValue(std::int64_t{3}));
  // The key is present even without a subcommand and holds std::nullopt, so at() finds it.
  EXPECT_EQ(parser.parse({}, out, err).at("command"), std::nullopt);

  // The streams are shared between calls, so each is cleared before a check; otherwise a substring
  // left by an earlier call could satisfy it.
  auto status_of = [&](const std::vector<std::string>& args) {
    try {
      parser.parse(args, out, err);
    } catch (const ProgramExit& e) {
      return e.status();
    }
    return -1;
  };
  err.str("");
  EXPECT_EQ(status_of({"copy"}), 2);
  EXPECT_THAT(err.str(), HasSubstr("tool copy: error: the following arguments are required: count"));
  err.str("");
  EXPECT_EQ(status_of({"move"}), 2);
  EXPECT_THAT(err.str(), HasSubstr("argument command: invalid choice: 'move' (choose from 'copy', 'list')"));
  err.str("");
  // The surplus word is reported by the outer parser ("tool"), while a missing positional is
  // reported by the subcommand's own ("tool copy").
  EXPECT_EQ(status_of({"list", "extra"}), 2);
  EXPECT_THAT(err.str(), HasSubstr("tool: error: unrecognized arguments: extra"));
  out.str("");
  EXPECT_EQ(status_of({"--help"}), 0);
  EXPECT_THAT(out.str(), HasSubstr("positional arguments:\n  {copy,list}    what to do\n    copy         Copy a file\n"));
}

TEST(ParseDecimalTest, PythonIntConventions) {
  EXPECT_EQ(parse_decimal("07"), 7);
  EXPECT_EQ(parse_decimal("-0"), 0);
  EXPECT_EQ(parse_decimal("1_0"), 10);
  EXPECT_EQ(parse_decimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // The largest accepted value is 9223372036854775807, so the last text is one too high although
  // the same digits with a minus sign are accepted above. The full-width nine shows that only
  // ASCII digits count.
  for (const char* bad : {"", " ", "+", "1__0", "_1", "1_", "0x10", "1e3", "９", "9223372036854775808"}) {
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ai_service_common::config
