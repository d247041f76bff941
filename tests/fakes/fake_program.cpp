/*
 * Spawns a child process with its standard output on a pipe and takes the first line from that
 * pipe as the sign that the child serves. On each failure after the spawn the constructor ends and
 * reaps the child itself before throwing, because no destructor runs for an object whose
 * constructor threw. terminate() and running() both reap through waitpid and share reaped_ and
 * status_, so a pid that was reaped is neither signalled nor waited for again.
 */
#include "tests/fakes/fake_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ai_service::testing {
namespace {

constexpr std::string_view kListening = "listening ";

// Reads the first line of `fd` within `timeout_seconds`; empty when the pipe closed first.
std::string read_first_line(int fd, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::string line;
  while (true) {
    // Cut down to whole milliseconds, so less than 1 ms left counts as timed out. poll therefore
    // never gets a negative timeout, which would mean waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("fake program did not report that it listens");
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const auto got = ::read(fd, &c, 1);
    if (got <= 0) return line;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

FakeProgram::FakeProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         double timeout_seconds) {
  int out[2];
  // The copy that dup2 makes on standard output does not inherit O_CLOEXEC, while both original
  // ends close on exec. The child thus holds a single write end.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program.string());
  }
  std::string line;
  try {
    line = read_first_line(out[0], timeout_seconds);
  } catch (...) {
    ::close(out[0]);
    terminate();
    throw;
  }
  ::close(out[0]);
  if (!line.starts_with(kListening)) {
    terminate();
    throw std::runtime_error(program.filename().string() + " ended before it listened");
  }
  address_ = line.substr(kListening.size());
}

FakeProgram::~FakeProgram() { terminate(); }

int FakeProgram::terminate() {
  // Returning early on pid_ -1 matters: kill(-1) would signal every process the caller may signal.
  if (reaped_ || pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  reaped_ = true;
  return status_;
}

bool FakeProgram::running() {
  if (reaped_ || pid_ <= 0) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

}  // namespace ai_service::testing
