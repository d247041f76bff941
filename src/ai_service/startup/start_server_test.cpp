#include "ai_service/startup/start_server.h"

#include "ai_service/scheduler/testing/scripted_stages.h"
#include "ai_service/tasks/document/document_convert_task.h"
#include "tests/support/child_process.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/fake_clock.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_process.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::startup {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::ServiceProcess;
using ::testing::HasSubstr;

// Runs in a child process: start_server sets up process-wide task classes once, which the
// other cases must find untouched.
TEST(StartServerTest, ASchedulerThatGivesUpEndsTheStartWithItsErrorAndStatusOne) {
  const std::string outcome = ai_service::testing::run_in_child([] {
    testing::FakeClock clock;
    testing::LogCapture log;
    ai_service::testing::fresh_service_root();
    bool server_made = false;
    std::ostringstream err;

    StartServerOptions options;
    options.clock = &clock;
    options.err = &err;
    options.stop_scheduler_on_return = true;
    options.make_scheduler = [&] {
      scheduler::SchedulerOptions scheduler;
      scheduler.clock = &clock;
      scheduler.logger = &log.logger();
      scheduler.frontend = ai_service_common::config::ServiceFrontend::TESSEL;  // no server answers
      return std::make_unique<scheduler::Scheduler>(scheduler);
    };
    options.make_server = [&]() -> std::unique_ptr<ai_service_server_base::server::AiServiceApp> {
      server_made = true;
      return nullptr;
    };

    const int status = start_server(options);
    return "status " + std::to_string(status) + (server_made ? ", server made\n" : ", no server\n") + err.str();
  });
  EXPECT_THAT(outcome, ::testing::StartsWith("status 1, no server\n"));
  EXPECT_THAT(outcome, HasSubstr("Wait all inference server ready timeout after 600 seconds."));
}

TEST(StartServerTest, TheDocumentImageLimitIsReadBeforeTheSchedulerAndKept) {
  const std::string limits = ai_service::testing::run_in_child([] {
    ai_service::testing::SettingsSandbox sandbox;
    sandbox.write_dotenv(".env", "MAX_DOCUMENT_IMAGES=3\n");
    std::string seen;
    StartServerOptions options;
    options.make_scheduler = [&]() -> std::unique_ptr<scheduler::Scheduler> {
      // By now the task classes are set up; a later change of the setting changes nothing.
      sandbox.write_dotenv(".env", "MAX_DOCUMENT_IMAGES=7\n");
      throw std::runtime_error("no scheduler in this test");
    };
    try {
      start_server(options);
    } catch (const std::runtime_error&) {
    }
    const auto& cls = static_cast<const tasks::document::DocumentConvertTaskClass&>(
        tasks::document::DocumentConvertTask::task_class());
    return std::to_string(cls.image_limit());
  });
  EXPECT_EQ(limits, "3");
}

// ---------------------------------------------------------------------------------------
// The built program

// The service binary on the folders of `dir`, serving the Rovozo frontend (which needs no
// inference server), with `extra` options.
std::vector<std::string> program_args(const fs::path& dir, const std::vector<std::string>& extra) {
  auto args = ai_service::testing::service_folder_args(dir, "Rovozo");
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Polls `check` every 50 ms for up to 20 s.
template <class Check>
bool eventually(Check check) {
  for (int i = 0; i < 400; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ServiceProgramTest, StartsTheSchedulerThenServesAndCountsIdlePasses) {
  ai_service::testing::TempDir dir;
  const int port = ai_service::testing::free_loopback_port();
  ServiceProcess service(AI_SERVICE_BINARY,
                         program_args(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                                                   std::to_string(port), "--schedule_interval", "1"}),
                         dir.path());

  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(eventually([&] {
    auto reply = client.Get("/version");
    return reply && reply->status == 200;
  })) << service.stderr_text();

  const fs::path statistics = dir / "system" / "task_statistics" / "Scheduler.json";
  ASSERT_TRUE(eventually([&] {
    if (!fs::exists(statistics)) return false;
    const auto metrics = nlohmann::json::parse(read_file(statistics), nullptr, false);
    return !metrics.is_discarded() && metrics["metrics"].value("fn:invocation_count:idle_time", 0.0) >= 2.0;
  }));

  const std::string log = read_file(dir / "system" / "logs" / "scheduler.log");
  const auto initializing = log.find("Scheduler start to initialize.");
  const auto initialized = log.find("Scheduler initialized. start scheduler loop.");
  ASSERT_NE(initializing, std::string::npos) << log;
  ASSERT_NE(initialized, std::string::npos) << log;
  EXPECT_LT(initializing, initialized);
  EXPECT_FALSE(service.wait_exit(0));  // still serving
}

TEST(ServiceProgramTest, APortInUseEndsTheProgramWithStatusOne) {
  ai_service::testing::TempDir dir;
  // A plain listener without address reuse, so no second bind can share its port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  ServiceProcess service(AI_SERVICE_BINARY,
                         program_args(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                                                   std::to_string(port)}),
                         dir.path());
  const auto status = service.wait_exit(20);
  ::close(holder);

  EXPECT_EQ(status, 1) << service.stderr_text();
  EXPECT_THAT(service.stdout_text(), HasSubstr("Failed to bind port: "));
}

TEST(ServiceProgramTest, ADamagedQueueOrProgressFileEndsTheStartNamingItAndLeavesItAlone) {
  struct Case {
    const char* name;
    const char* content;  // null: a FIFO, which must be refused, not waited on
    const char* error;
  };
  const Case cases[] = {
      {"indexing_file_queue", R"({"files": {)", "parse error"},
      {"file_progress.json", R"({"file_progress_mapping": )", "parse error"},
      {"indexing_file_queue", nullptr, "is a FIFO, not a regular file."},
  };
  for (const auto& c : cases) {
    ai_service::testing::TempDir dir;
    const fs::path file = dir / "root" / c.name;
    fs::create_directories(file.parent_path());
    if (c.content) {
      ai_service::testing::write_file(file, c.content);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    const int port = ai_service::testing::free_loopback_port();
    ServiceProcess service(AI_SERVICE_BINARY,
                           program_args(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                                                     std::to_string(port)}),
                           dir.path());
    EXPECT_EQ(service.wait_exit(20), 1) << c.name;
    EXPECT_THAT(service.stderr_text(), HasSubstr("Could not load " + file.string() + ": ")) << c.name;
    EXPECT_THAT(service.stderr_text(), HasSubstr(c.error)) << c.name;
    if (c.content) {
      EXPECT_EQ(read_file(file), c.content) << c.name;
    } else {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file))) << c.name;
    }
    EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/version")) << c.name;
  }
}

}  // namespace
}  // namespace ai_service::startup
