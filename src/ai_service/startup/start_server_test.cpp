#include "ai_service/startup/start_server.h"

#include "ai_service/scheduler/testing/scripted_stages.h"
#include "tests/support/fake_clock.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::startup {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ::testing::HasSubstr;

TEST(StartServerTest, ASchedulerThatGivesUpEndsTheStartWithItsErrorAndStatusOne) {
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

  EXPECT_EQ(start_server(options), 1);
  EXPECT_FALSE(server_made);
  EXPECT_THAT(err.str(), HasSubstr("Wait all inference server ready timeout after 600 seconds."));
}

// ---------------------------------------------------------------------------------------
// The built program

// The service binary started on the folders of a temporary directory, with its output in
// files there; killed when the test ends.
class ServiceProcess {
 public:
  ServiceProcess(const fs::path& dir, std::vector<std::string> extra) : dir_(dir) {
    std::vector<std::string> args{AI_SERVICE_BINARY,
                                  "--service_frontend", "Rovozo",
                                  "--service_root_dir", (dir / "root").string(),
                                  "--service_system_dir", (dir / "system").string(),
                                  "--service_volume_dir", (dir / "volume").string(),
                                  "--database_path", (dir / "ai_service.db").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::chdir(dir.c_str());
      const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ServiceProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the program has ended by itself within `seconds`; -1 otherwise.
  int wait_exit(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string out() const { return read_file(dir_ / "stdout.txt"); }
  std::string err() const { return read_file(dir_ / "stderr.txt"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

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
  ServiceProcess service(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port),
                                      "--schedule_interval", "1"});

  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(eventually([&] {
    auto reply = client.Get("/version");
    return reply && reply->status == 200;
  })) << service.err();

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
  EXPECT_EQ(service.wait_exit(0), -1);  // still serving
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

  ServiceProcess service(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port)});
  const int status = service.wait_exit(20);
  ::close(holder);

  EXPECT_EQ(status, 1) << service.err();
  EXPECT_THAT(service.out(), HasSubstr("Failed to bind port: "));
}

}  // namespace
}  // namespace ai_service::startup
