#include "ai_service/startup/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ai_service::startup {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
// Written by the destructor to end the watcher; no signal has this number.
constexpr unsigned char kEndWatch = 0;

// The pipe's write end for the handler; -1 while no StopSignals lives. A signal handler can
// reach nothing but a namespace-scope object: this one is constant-initialised and lock-free.
std::atomic<int> handler_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal) {
  const int saved_errno = errno;
  const int fd = handler_fd.load();
  const auto byte = static_cast<unsigned char>(signal);
  if (fd >= 0) {
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);  // a full pipe: a stop is pending anyway
  }
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_stop) : on_stop_(std::move(on_stop)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  int expected = -1;
  if (!handler_fd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::logic_error("StopSignals is already installed");
  }
  read_fd_ = fds[0];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &previous_[i]);
  watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  const int write_fd = handler_fd.load();
  // Blocking write: the watcher drains the pipe, so the end marker always gets through.
  ::fcntl(write_fd, F_SETFL, 0);
  [[maybe_unused]] const auto n = ::write(write_fd, &kEndWatch, 1);
  watcher_.join();
  handler_fd.store(-1);
  ::close(write_fd);
  ::close(read_fd_);
}

void StopSignals::watch() {
  bool stopped = false;
  for (;;) {
    unsigned char byte = 0;
    const auto n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kEndWatch) return;
    if (!stopped) {
      stopped = true;
      on_stop_(byte);
    }
  }
}

}  // namespace ai_service::startup
