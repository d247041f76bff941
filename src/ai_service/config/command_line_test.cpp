/*
 * Runs the command-line step in child processes and checks its exit status, its output, GROUP_ID
 * and the listen configuration file. Each test passes arguments to run_step, which packs the
 * child's results into one string and splits them again in the parent. The environment changes
 * stay in the child, while files written under the sandbox remain for the parent to read, and for
 * a later run in the same test to find.
 */
#include "ai_service/config/command_line.h"

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace ai_service::config {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::run_in_child;
using ai_service::testing::SettingsSandbox;
using ai_service::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  std::string status;    // "go on" or the exit status
  std::string group_id;  // GROUP_ID after the step, "unset" when absent
  std::string out;
  std::string err;
};

// Runs the command-line step as main() would, in a child process (it writes the environment,
// and the configuration folder is computed once per process), and reports what it did.
Outcome run_step(const std::vector<std::string>& args) {
  const std::string report = run_in_child([&] {
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> argv{"ai_service"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Both streams are captured in the child, because only the returned string reaches the parent.
    const auto status = apply_command_line({argv, &out, &err});
    const char* group = std::getenv("GROUP_ID");
    // The unit separator 0x1f divides the four parts, since the output itself holds line breaks. A
    // run that goes on without output gives "go on", "unset" and two empty parts.
    return (status ? std::to_string(*status) : std::string("go on")) + '\x1f' + (group ? group : "unset") + '\x1f' +
           out.str() + '\x1f' + err.str();
  });
  std::istringstream parts(report);
  Outcome outcome;
  std::getline(parts, outcome.status, '\x1f');
  std::getline(parts, outcome.group_id, '\x1f');
  std::getline(parts, outcome.out, '\x1f');
  // Reads up to a null character instead of the default line break, so a multi-line error text
  // arrives whole.
  std::getline(parts, outcome.err, '\0');
  return outcome;
}

// Gives each test its own sandbox, with the paths at which the step is expected to write.
class CommandLineTest : public ::testing::Test {
 protected:
  fs::path root() const { return sandbox_.path() / ".aiservice"; }
  fs::path listen_file() const { return root() / "config" / "ai-server-config.json"; }

  SettingsSandbox sandbox_;
};

TEST_F(CommandLineTest, HelpListsTheOptionsInOrderAndExitsZero) {
  const Outcome outcome = run_step({"--help"});
  EXPECT_EQ(outcome.status, "0");
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(outcome.out, StartsWith("usage: ai_service [-h]"));
  EXPECT_THAT(outcome.out, HasSubstr(". All rights reserved.\n\nA tool to manage the server configuration\n"));
  // Starts the search at the options heading, so that the same names in the usage line above it do
  // not count.
  std::size_t previous = outcome.out.find("\noptions:\n");
  ASSERT_NE(previous, std::string::npos);
  for (const char* option :
       {"-h, --help", "--service_root_dir", "--service_system_dir", "--service_volume_dir", "--group_id",
        "--service_frontend", "--log_level", "--database_host", "--database_port", "--database_socket_file",
        "--database_path", "--schedule_interval", "--dry_run", "--keep_file_cache", "--embedding_batch_size",
        "--max_queue_size", "--max_files_one_run", "--max_document_images", "--wait_inference_server_ready",
        "--task_config_name", "--chunk_size", "--chunk_overlap", "--max_allowed_chunk_embedding_size",
        "--socket_type", "--host", "--port", "--port_max"}) {
    // Searching on from the previous hit proves the order as well as the presence. The blank after
    // the name keeps "--port" from matching "--port_max".
    const std::size_t at = outcome.out.find(std::string("\n  ") + option + " ", previous);
    // Must stop the test here, as a failed find would otherwise become the next starting position.
    ASSERT_NE(at, std::string::npos) << option;
    previous = at;
  }
  EXPECT_THAT(outcome.out, HasSubstr("The name of the task configuration (without .json extension)\n"));
  // Asking for help must not create the configuration folder.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(CommandLineTest, RefusedCommandLineExitsTwoAndWritesNothing) {
  // A shortened option name, a port that is not a whole number and an unknown option. Each follows
  // a valid --group_id, so the checks below can show that the good part was not applied either.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--group_id", "g", "--po", "1"}, {"--group_id", "g", "--port", "7x"},
        {"--group_id", "g", "--bogus", "1"}}) {
    const Outcome outcome = run_step(args);
    EXPECT_EQ(outcome.status, "2") << ::testing::PrintToString(args);
    // Still unset although "g" was given: the whole line is parsed before the environment is
    // touched.
    EXPECT_EQ(outcome.group_id, "unset") << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.out, "") << ::testing::PrintToString(args);
    EXPECT_THAT(outcome.err, StartsWith("usage: ai_service [-h]")) << ::testing::PrintToString(args);
    EXPECT_FALSE(fs::exists(root())) << ::testing::PrintToString(args);
  }
}

TEST_F(CommandLineTest, ListenOptionsWriteTheWholeRecord) {
  // Only the socket type and port are given; host, port_max and log_name in the expected file come
  // from defaults.
  const Outcome outcome = run_step({"--socket_type", "ip", "--port", "7211"});
  EXPECT_EQ(outcome.status, "go on") << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(read_file(listen_file()),
            "{\n    \"socket_type\": \"ip\",\n    \"host\": \"127.0.0.1\",\n    \"port\": 7211,\n"
            "    \"port_max\": 7300,\n    \"log_name\": null\n}");

  // A log name held by the earlier file is not kept: the record is written whole.
  write_file(listen_file(), R"({"socket_type": "ip", "port": 1, "log_name": "mine"})");
  // With just a host given, the port returns to 7200 and the socket type to "domain"; neither the
  // file's values nor those of the first run carry over.
  EXPECT_EQ(run_step({"--host", "0.0.0.0"}).status, "go on");
  EXPECT_EQ(read_file(listen_file()),
            "{\n    \"socket_type\": \"domain\",\n    \"host\": \"0.0.0.0\",\n    \"port\": 7200,\n"
            "    \"port_max\": 7300,\n    \"log_name\": null\n}");
}

TEST_F(CommandLineTest, NoListenOptionLeavesTheFileAlone) {
  // The "extra" key would be lost if the file were parsed and written again, so the comparison
  // below catches even a harmless-looking rewrite.
  const std::string earlier = R"({"socket_type": "ip", "port": 1, "extra": true})";
  write_file(listen_file(), earlier);
  // Port 0 and an empty host count as not given, just like an empty command line; --chunk_size is
  // a valid option but not a listen option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--port", "0"}, {"--host", ""}, {"--chunk_size", "600"}}) {
    const Outcome outcome = run_step(args);
    EXPECT_EQ(outcome.status, "go on") << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.out, "No config provided.\n") << ::testing::PrintToString(args);
    EXPECT_EQ(read_file(listen_file()), earlier) << ::testing::PrintToString(args);
  }
}

TEST_F(CommandLineTest, BadSocketTypeFailsAfterTheEnvironmentStep) {
  const std::string earlier = R"({"socket_type": "ip"})";
  write_file(listen_file(), earlier);
  // "tcp" gets past the parser and is refused only when the listen record is checked, hence status
  // 1 and not 2.
  const Outcome outcome = run_step({"--group_id", "g1", "--socket_type", "tcp"});
  EXPECT_EQ(outcome.status, "1");
  // The environment step ran first and is not rolled back, so the group stays set after the
  // failure.
  EXPECT_EQ(outcome.group_id, "g1");
  EXPECT_THAT(outcome.err, HasSubstr("Input should be 'ip' or 'domain'"));
  // The record is checked before the file is opened for writing, so the earlier text survives.
  EXPECT_EQ(read_file(listen_file()), earlier);
}

}  // namespace
}  // namespace ai_service::config
