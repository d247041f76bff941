// SIGTERM and SIGINT end the built service in order: exit status 0, the Unix-domain socket
// file gone, and an idle client connection does not hold the exit up.

#include "tests/support/file_text.h"
#include "tests/support/raw_connection.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parameter is the signal number to send, so the same checks run once for SIGTERM and once for
// SIGINT.
class StopSignalE2eTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalE2eTest, EndsWithStatusZeroAndRemovesItsSocketFile) {
  TempDir dir;
  auto args = service_folder_args(dir.path(), "Rovozo");
  args.insert(args.end(), {"--socket_type", "domain"});
  ServiceProcess service(AI_SERVICE_BINARY, args, dir.path());

  // The runtime record names the socket once it is bound.
  const fs::path record = dir / "root" / "runtime" / "ai-server-runtime.json";
  fs::path socket_path;
  // At most 1000 passes with 20 ms sleeps give the service about 20 seconds to publish its socket
  // before the assertion after the loop fails.
  for (int i = 0; i < 1000 && socket_path.empty(); ++i) {
    if (fs::exists(record)) {
      // Exceptions are off here, so a record caught half-written comes back as discarded and is
      // simply read again on the next pass.
      const auto json = nlohmann::json::parse(read_file(record), nullptr, false);
      // Matching the pid ties the record to this process, and the socket must already exist on
      // disk before its path is accepted.
      if (!json.is_discarded() && json.value("pid", 0) == service.pid() &&
          fs::is_socket(json["domain_config"]["socket_path"].get<std::string>())) {
        socket_path = json["domain_config"]["socket_path"].get<std::string>();
      }
    }
    // A service that dies during startup fails the test at once with its output, instead of using
    // up the whole wait.
    ASSERT_FALSE(service.wait_exit(0)) << service.output();
    if (socket_path.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(socket_path.empty()) << service.output();
  auto client = unix_socket_client(socket_path);
  service.wait_until_answering(client);
  // Nothing is ever sent on this connection. It is opened before the signal so that shutdown has
  // to deal with a client that stays silent.
  auto idle = RawConnection::unix_socket(socket_path);

  ASSERT_EQ(::kill(service.pid(), GetParam()), 0);
  const auto status = service.wait_exit(5);
  ASSERT_TRUE(status) << "still running 5 s after the signal\n" << service.output();
  EXPECT_EQ(*status, 0) << service.output();
  // symlink_status does not follow links, so even a dangling link left at the path would count as
  // a leftover.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path))) << socket_path;
  EXPECT_TRUE(idle.closed_within(100ms));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalE2eTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Any value other than SIGTERM is named "Sigint", so another signal in
                           // the list needs a name of its own, as test names must be unique.
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace ai_service::testing::e2e
