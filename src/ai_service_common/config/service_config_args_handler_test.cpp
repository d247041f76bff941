/*
 * Checks how the command-line handler turns options into environment variables, refusals and
 * subcommand results. The handler changes the environment of its process, so the tests that build
 * one do so in a function passed to run_in_child and get a single string back. That function joins
 * what it saw with "|", and the expectations compare the string in the parent. The output and
 * error streams are string streams, so printed text can be part of the report.
 */
#include "ai_service_common/config/service_config_args_handler.h"

#include "tests/support/child_process.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace ai_service_common::config {
namespace {

using ai_service::testing::run_in_child;
using ai_service::testing::SettingsSandbox;
using ::testing::HasSubstr;

// A missing variable becomes "unset", since a std::string must not be built from a null pointer. A
// variable set to empty text comes back empty, so the two cases stay distinguishable in a report.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "unset";
}

// Puts "prog" in front as argv[0], the name the usage and error lines show. The result keeps the
// addresses of both streams, so they must outlive the handler built from it.
CommandLine command_line(std::vector<std::string> args, std::ostringstream& out, std::ostringstream& err) {
  args.insert(args.begin(), "prog");
  return CommandLine{args, &out, &err};
}

Arguments custom() {
  return Arguments{{{"database_port", ValueKind::INTEGER, "port"}, {"dry_run", ValueKind::TEXT, "dry run"}}};
}

class ServiceConfigArgsHandlerTest : public ::testing::Test {
 protected:
  SettingsSandbox sandbox_;
};

TEST_F(ServiceConfigArgsHandlerTest, TruthyValuesReachTheEnvironmentAsText) {
  sandbox_.set_env("CHUNK_OVERLAP", "3");  // inherited from the parent process
  const std::string report = run_in_child([] {
    std::ostringstream out;
    std::ostringstream err;
    // Integer 0 and empty text are falsy and are not written: CHUNK_OVERLAP keeps the inherited 3
    // and GROUP_ID stays unset. The word "false" is non-empty text and therefore truthy. "07" is
    // parsed as an integer and written back as "7".
    ServiceConfigArgsHandler handler(
        "d",
        command_line({"--chunk_overlap", "0", "--group_id", "", "--dry_run", "false", "--database_port", "07",
                      "--log_level", "debug", "--chunk_size", "600"},
                     out, err),
        std::nullopt, std::nullopt, custom());
    // Names still held after construction; none are expected, because the environment options are
    // taken out and there are no listen options or subcommands here.
    std::string left;
    for (const auto& [name, value] : handler.args()) left += name + ",";
    return env("CHUNK_OVERLAP") + "|" + env("GROUP_ID") + "|" + env("DRY_RUN") + "|" + env("DATABASE_PORT") + "|" +
           env("LOG_LEVEL") + "|" + env("CHUNK_SIZE") + "|" + out.str() + "|" + left;
  });
  EXPECT_EQ(report, "3|unset|false|7|debug|600|No config provided.\n|");
}

TEST_F(ServiceConfigArgsHandlerTest, WithoutServerTypeThereAreNoListenOptions) {
  const std::string report = run_in_child([] {
    std::ostringstream out;
    std::ostringstream err;
    try {
      // No server type is given, so --port is not registered and the parser refuses it with status
      // 2.
      ServiceConfigArgsHandler handler("d", command_line({"--port", "1"}, out, err));
    } catch (const ProgramExit& e) {
      return std::to_string(e.status()) + "|" + err.str();
    }
    return std::string("constructed");
  });
  EXPECT_THAT(report, HasSubstr("2|usage: prog"));
  EXPECT_THAT(report, HasSubstr("prog: error: unrecognized arguments: --port 1\n"));
}

TEST_F(ServiceConfigArgsHandlerTest, FailedVariableIsReportedAndRaised) {
  const std::string report = run_in_child([] {
    std::ostringstream out;
    std::ostringstream err;
    // A variable name holding "=" is refused by the environment.
    Arguments odd{{{"a=b", ValueKind::TEXT, "odd"}, {"after", ValueKind::TEXT, "later"}}};
    try {
      // The variables are written in registration order: group_id is a service option and comes
      // first, then "a=b" fails, and "after" is not reached.
      ServiceConfigArgsHandler handler("d", command_line({"--group_id", "g", "--a=b", "v", "--after", "x"}, out, err),
                                       std::nullopt, std::nullopt, odd);
    } catch (const std::system_error& e) {
      return out.str() + "|" + e.code().message() + "|" + env("GROUP_ID") + "|" + env("AFTER");
    }
    return std::string("constructed");
  });
  // What was written before the failure stays: GROUP_ID is still "g" while AFTER is unset.
  EXPECT_EQ(report, "Error setting env var a=b:v Invalid argument\n|Invalid argument|g|unset");
}

TEST_F(ServiceConfigArgsHandlerTest, SubcommandsRunWithTheirValues) {
  const std::string report = run_in_child([] {
    std::ostringstream out;
    std::ostringstream err;
    Commands commands{"command", "what to do", {}};
    // Returns the names it was given followed by the count, so a leftover "command" or "group_id"
    // entry would show up in the report.
    commands.commands["copy"] = Command{"copy", "Copy", [](const ArgValues& values) {
                                          std::string names;
                                          for (const auto& [name, value] : values) names += name + ",";
                                          return record::Json(names + to_text(*values.at("count")));
                                        },
                                        Arguments{{{"count", ValueKind::INTEGER, "How many"}}}};
    ServiceConfigArgsHandler chosen("d", command_line({"--group_id", "g", "copy", "4"}, out, err), std::nullopt,
                                    commands);
    // Choosing no subcommand is accepted at construction; only execute_commands refuses it.
    ServiceConfigArgsHandler none("d", command_line({}, out, err), std::nullopt, commands);
    std::string missing;
    try {
      none.execute_commands();
    } catch (const std::invalid_argument& e) {
      missing = e.what();
    }
    return chosen.execute_commands().get<std::string>() + "|" + missing;
  });
  EXPECT_EQ(report, "count,4|No command provided");
}

TEST(CopyrightNoticeTest, CarriesTheCurrentYear) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The notice follows the local clock, so the expected year does too. tm_year counts from 1900,
  // so 2024 is stored as 124.
  localtime_r(&now, &local);
  EXPECT_THAT(get_copyright_notice(), HasSubstr(std::to_string(local.tm_year + 1900)));
}

}  // namespace
}  // namespace ai_service_common::config
