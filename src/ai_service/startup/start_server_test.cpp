#include "ai_service/startup/start_server.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/scheduler/testing/scripted_stages.h"
#include "ai_service/tasks/document/document_convert_task.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/child_process.h"
#include "tests/support/file_tasks.h"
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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::startup {
namespace {

// A loopback listener without address reuse, so that no second bind can share its port.
struct HeldPort {
  int fd = -1;
  int port = 0;
};

HeldPort hold_loopback_port() {
  HeldPort held{::socket(AF_INET, SOCK_STREAM, 0), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(held.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(held.fd, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(held.fd, reinterpret_cast<sockaddr*>(&address), &length);
  held.port = ntohs(address.sin_port);
  return held;
}

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::ServiceProcess;
using ::testing::HasSubstr;

// Runs in a child process: start_server sets up process-wide task classes once, which the
// other cases must find untouched.
TEST(StartServerTest, ASchedulerThatGivesUpEndsTheStartWithItsErrorAndStatusOne) {
  // Made here, so that this process removes the folders when it ends; the child leaves
  // through _exit.
  ai_service::testing::fresh_service_root();
  const std::string outcome = ai_service::testing::run_in_child([] {
    testing::FakeClock clock;
    testing::LogCapture log;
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
// The way out while the scheduler is in a round

// A server with no route of its own, listening as the listen configuration says.
class BareServer : public ai_service_server_base::server::AiServiceApp {
 public:
  BareServer() : AiServiceApp("ai-server", "ai-service", "1.2.4") { init_routes(); }

 protected:
  void init_custom_routes() override {}
};

void say(int fd, const std::string& text) { [[maybe_unused]] const auto n = ::write(fd, text.data(), text.size()); }

// What a forked child printed on a pipe and how it ended.
struct ChildEnd {
  std::string output;
  int status = -1;  // exit status; -signal when a signal ended it
};

int g_marker_fd = -1;
int g_exit_status = 0;

// Runs `body` in a forked child, which ends as the program does: exit() with what body
// returned, unless body ends the process itself. Exit handlers write "exit handlers ran" on
// the pipe, so the parent sees whether the child left through exit().
ChildEnd end_of_child(const std::function<int(int fd)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_marker_fd = fds[1];
    std::atexit([] {
      constexpr char kMarker[] = "exit handlers ran\n";
      [[maybe_unused]] const auto n = ::write(g_marker_fd, kMarker, sizeof kMarker - 1);
      // The rest of exit's clean-up (and a leak check of a process with a thread in a
      // round) is no part of the test.
      ::_exit(g_exit_status);
    });
    try {
      g_exit_status = body(fds[1]);
    } catch (const std::exception& e) {
      say(fds[1], std::string("exception: ") + e.what() + "\n");
      ::_exit(4);
    }
    std::exit(g_exit_status);
  }
  ::close(fds[1]);
  ChildEnd end;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    end.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return end;
}

TEST(StartServerTest, TheProgramNeverEndsThroughExitWhileItsSchedulerIsInARound) {
  struct Case {
    const char* name;
    bool port_in_use;        // else: SIGTERM once the server serves
    double round_seconds;    // how long the round's one stage runs
    double stop_seconds;     // the bound of the wait for the scheduler
    const char* output;
    int status;
  };
  const Case cases[] = {
      // The round ends within the wait: the scheduler is stopped at its safe point and the
      // program ends normally.
      {"failure to listen, short round", true, 1.5, 30, "returned 1, round finished\nexit handlers ran\n", 1},
      // The round outlasts the wait: the program leaves without exit's destructors.
      {"failure to listen, long round", true, 60, 0.5, "returned 1, round running\n", 1},
      {"stop signal, long round", false, 60, 0.5, "returned 0, round running\n", 0},
  };
  const fs::path root = ai_service::testing::fresh_service_root();
  // What a child's round leaves in the shared folders.
  const auto clean_root = [&root] {
    for (const char* name : {"tasks", "indexing_file_queue", "file_progress.json", "config"}) fs::remove_all(root / name);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clean_root();
    // A listener holds the port of the failing case.
    const auto [holder, held_port] = hold_loopback_port();
    const int port = c.port_in_use ? held_port : ai_service::testing::free_loopback_port();
    ai_service::testing::write_file(root / "config" / "ai-server-config.json",
                                    R"({"socket_type": "ip", "host": "127.0.0.1", "port": )" + std::to_string(port) + "}");

    const ChildEnd end = end_of_child([&](int fd) {
      ai_service::testing::FakeServerOptions embedding;
      embedding.root = root;
      static auto& server = *new ai_service::testing::FakeInferenceServer(embedding);
      (void)server;
      managers::load_persistent_stores();
      managers::get_file_queue_manager().add_files(
          std::vector<models::FileTaskBase>{ai_service::testing::path_task("/data/a.png", {models::FileTaskType::IMAGE_OCR})});

      static scheduler::testing::ScriptedStages& stages =
          *new scheduler::testing::ScriptedStages({models::TaskType::DISPATCH_TASK});
      static std::mutex mutex;
      static std::condition_variable changed;
      static bool started = false;
      static std::atomic<bool> finished = false;
      stages[models::TaskType::DISPATCH_TASK].run = [&c](models::TaskInfo&) {
        {
          std::lock_guard lock(mutex);
          started = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::duration<double>(c.round_seconds));
        finished = true;
        models::TaskResult result;
        result.success = true;
        return result;
      };

      StartServerOptions options;
      options.scheduler_stop_seconds = c.stop_seconds;
      options.make_scheduler = [] {
        scheduler::SchedulerOptions scheduler;
        scheduler.frontend = ai_service_common::config::ServiceFrontend::ROVOZO;
        scheduler.stages = [](ai_service_common::config::ServiceFrontend) -> const tasks::task_registry::StageList& {
          return stages.stages();
        };
        scheduler.embedding_switch = [] { return true; };
        return std::make_unique<scheduler::Scheduler>(scheduler);
      };
      options.make_server = [&c, fd]() -> std::unique_ptr<ai_service_server_base::server::AiServiceApp> {
        {
          std::unique_lock lock(mutex);
          if (!changed.wait_for(lock, std::chrono::seconds(60), [] { return started; })) {
            say(fd, "the round never started\n");
            ::_exit(3);
          }
        }
        if (!c.port_in_use) {
          std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), SIGTERM);
          }).detach();
        }
        return std::make_unique<BareServer>();
      };
      const int status = start_server(options);
      say(fd, "returned " + std::to_string(status) + (finished ? ", round finished\n" : ", round running\n"));
      return end_program(status);
    });
    ::close(holder);

    EXPECT_EQ(end.output, c.output);
    EXPECT_EQ(end.status, c.status);
  }
  clean_root();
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
  const auto [holder, port] = hold_loopback_port();

  ServiceProcess service(AI_SERVICE_BINARY,
                         program_args(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                                                   std::to_string(port)}),
                         dir.path());
  const auto status = service.wait_exit(20);
  ::close(holder);

  EXPECT_EQ(status, 1) << service.stderr_text();
  EXPECT_THAT(service.stdout_text(), HasSubstr("Failed to bind port: "));
}

TEST(ServiceProgramTest, AScheduleIntervalThatWouldSpinEndsTheStartNamingItBeforeAnyFolderIsMade) {
  // On the command line 0 means "not given"; a dotenv file can still say it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* dotenv;
  };
  const Case cases[] = {{"negative option", {"--schedule_interval", "-5"}, ""},
                        {"zero in .env", {}, "SCHEDULE_INTERVAL=0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai_service::testing::TempDir dir;
    ai_service::testing::write_file(dir / "work" / ".env", c.dotenv);
    auto extra = c.args;
    extra.insert(extra.end(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                               std::to_string(ai_service::testing::free_loopback_port())});
    ServiceProcess service(AI_SERVICE_BINARY, program_args(dir.path(), extra), dir / "work");
    EXPECT_EQ(service.wait_exit(20), 1) << service.output();
    EXPECT_THAT(service.stderr_text(), HasSubstr("schedule_interval\n  schedule_interval must be between 1 and"));
    EXPECT_FALSE(fs::exists(dir / "root"));
  }
}

TEST(ServiceProgramTest, AnEarlierRuntimeRecordThatCannotBeReadIsAFailureToBind) {
  ai_service::testing::TempDir dir;
  fs::create_directories(dir / "root" / "runtime" / "ai-server-runtime.json");
  const int port = ai_service::testing::free_loopback_port();
  ServiceProcess service(AI_SERVICE_BINARY,
                         program_args(dir.path(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port",
                                                   std::to_string(port)}),
                         dir.path());
  EXPECT_EQ(service.wait_exit(20), 1) << service.output();
  EXPECT_EQ(service.stdout_text().rfind("Failed to bind port: Could not load " +
                                            (dir / "root" / "runtime" / "ai-server-runtime.json").string(),
                                        0),
            0u)
      << service.output();
  EXPECT_EQ(service.stderr_text(), "");
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/version"));
}

TEST(ServiceProgramTest, ATaskRecordThatDoesNotLoadIsDeletedUnderQuorvaAndEndsTheStartOtherwise) {
  // Under QUORVA the start deletes every task record of the earlier run, so a damaged one
  // is deleted with the rest; under the other frontends the records carry an interrupted
  // round on, and one that does not load ends the start, named and left as it is.
  struct Case {
    const char* frontend;
    bool starts;
  };
  for (const auto& c : {Case{"Quorva", true}, Case{"Rovozo", false}}) {
    SCOPED_TRACE(c.frontend);
    ai_service::testing::TempDir dir;
    const fs::path record = dir / "root" / "tasks" / "task_1.json";
    ai_service::testing::write_file(record, "not json");
    const int port = ai_service::testing::free_loopback_port();
    auto args = ai_service::testing::loopback_service_args(dir.path(), c.frontend, port,
                                                           {"--wait_inference_server_ready", "false"});
    ServiceProcess service(AI_SERVICE_BINARY, args, dir.path());
    httplib::Client client("127.0.0.1", port);
    if (c.starts) {
      ASSERT_TRUE(eventually([&] {
        auto reply = client.Get("/version");
        return reply && reply->status == 200;
      })) << service.output();
      EXPECT_FALSE(fs::exists(record));
      EXPECT_TRUE(fs::is_directory(record.parent_path()));
      EXPECT_THAT(read_file(dir / "system" / "logs" / "scheduler.log"), HasSubstr("Startup cleanup finished."));
    } else {
      EXPECT_EQ(service.wait_exit(20), 1) << service.output();
      EXPECT_THAT(service.stderr_text(), HasSubstr("Could not load " + record.string() + ": "));
      EXPECT_EQ(read_file(record), "not json");
      EXPECT_FALSE(client.Get("/version"));
    }
  }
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
