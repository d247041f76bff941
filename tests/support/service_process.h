// The service's own program run as a child process, for end-to-end tests and the program's
// own tests: started from AI_SERVICE_BINARY with a command line, a working folder and a
// private per-user runtime folder (where its Unix-domain socket lives), its standard output
// and error kept in files.
//
//   ServiceProcess service(AI_SERVICE_BINARY, {"--socket_type", "ip", "--port", "7311", ...}, dir);
//   auto client = loopback_client(7311);
//   service.wait_until_answering(client);   // answers GET "/version" now
//
// Thread safety: not thread-safe; owned by one test.
// Lifetime: the destructor ends a program still running (SIGTERM, SIGKILL after 3 s) and
// reaps it.
#pragma once

#include "tests/support/file_text.h"
#include "tests/support/free_port.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ai_service::testing {

// The options that put the service's root, system and volume folders and its database under
// `dir` (as dir/root, dir/system, dir/volume, dir/ai_service.db), serving `frontend`.
inline std::vector<std::string> service_folder_args(const std::filesystem::path& dir, const std::string& frontend) {
  return {"--service_frontend", frontend,
          "--service_root_dir", (dir / "root").string(),
          "--service_system_dir", (dir / "system").string(),
          "--service_volume_dir", (dir / "volume").string(),
          "--database_path", (dir / "ai_service.db").string()};
}

// service_folder_args, then the options that make the service listen on loopback TCP `port`,
// then `extra`.
inline std::vector<std::string> loopback_service_args(const std::filesystem::path& dir, const std::string& frontend,
                                                      int port, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = service_folder_args(dir, frontend);
  args.insert(args.end(), {"--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port)});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A client of the service listening on loopback TCP `port`.
inline httplib::Client loopback_client(int port, int read_timeout_seconds = 10) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(read_timeout_seconds);
  return client;
}

inline httplib::Client unix_socket_client(const std::filesystem::path& socket_path) {
  httplib::Client client(socket_path.string());
  client.set_address_family(AF_UNIX);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return client;
}

class ServiceProcess {
 public:
  // Starts `binary` with `args` in `work_dir` (created when missing). The child's
  // environment is this process's without the service's settings keys, plus
  // XDG_RUNTIME_DIR=<work_dir>/xdg-runtime (or `runtime_dir`, for programs that are to share
  // their socket folder), so that every test has its own socket folder.
  // Throws std::runtime_error when the program cannot be started.
  ServiceProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
                 const std::filesystem::path& work_dir,
                 const std::optional<std::filesystem::path>& runtime_dir = std::nullopt)
      : work_dir_(work_dir), runtime_dir_(runtime_dir.value_or(work_dir / "xdg-runtime")) {
    std::filesystem::create_directories(work_dir_);
    std::filesystem::create_directories(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
    const auto out = (work_dir_ / "stdout.txt").string();
    const auto err = (work_dir_ / "stderr.txt").string();

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (!is_settings_key(text.substr(0, text.find('=')))) env.push_back(text);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.string());

    std::vector<std::string> argv_text{binary.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work_dir_.c_str());
    const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary.string() + ": " + std::strerror(rc));
  }

  ~ServiceProcess() {
    if (reaped_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(3)) {
      ::kill(pid_, SIGKILL);
      wait_exit(10);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  std::string stdout_text() const { return read_file(work_dir_ / "stdout.txt"); }
  std::string stderr_text() const { return read_file(work_dir_ / "stderr.txt"); }
  // What the program printed, for failure messages.
  std::string output() const { return "stdout:\n" + stdout_text() + "\nstderr:\n" + stderr_text(); }

  // Waits at most `seconds` for the program to end; its exit status, or -signal when a
  // signal ended it; nullopt while it still runs.
  std::optional<int> wait_exit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reaped_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status_;
  }

  // Polls GET "/version" with `client` until it answers (at most `seconds`); throws
  // std::runtime_error with the program's output when the program ends or never answers.
  void wait_until_answering(httplib::Client& client, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (auto res = client.Get("/version"); res && res->status == 200) return;
      if (wait_exit(0)) throw std::runtime_error("the service ended before it answered\n" + output());
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the service never answered\n" + output());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // Settings keys of the test's own environment must not reach the program under test.
  static bool is_settings_key(const std::string& key) {
    static const char* const kPrefixes[] = {"SERVICE_", "DATABASE_", "LOG_LEVEL", "GROUP_ID", "XDG_RUNTIME_DIR", "QUORVA_"};
    for (const char* prefix : kPrefixes) {
      if (key.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::filesystem::path work_dir_;
  std::filesystem::path runtime_dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = 0;
};

// The program `binary` serving Rovozo on loopback TCP `port` with its folders under `dir`
// (working folder dir/service), waiting for no inference server and starting no round for an
// hour: a service for tests of its HTTP side. Returns once it answers GET /version.
inline std::unique_ptr<ServiceProcess> start_http_side_service(const char* binary, const std::filesystem::path& dir,
                                                               int port) {
  const auto args = loopback_service_args(dir, "Rovozo", port,
                                          {"--wait_inference_server_ready", "false", "--schedule_interval", "3600"});
  auto service = std::make_unique<ServiceProcess>(binary, args, dir / "service");
  auto client = loopback_client(port, 30);
  service->wait_until_answering(client);
  return service;
}

}  // namespace ai_service::testing
