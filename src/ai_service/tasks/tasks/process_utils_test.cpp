#include "ai_service/tasks/tasks/process_utils.h"

#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace ai_service::tasks::tasks {
namespace {

TEST(PosixProcessUtilsTest, AnEndedButUnreapedChildCountsAsEnded) {
  PosixProcessUtils processes;
  const pid_t child = fork();
  if (child == 0) {
    while (true) pause();
  }
  EXPECT_TRUE(processes.pid_exists(child));
  processes.terminate(child);
  EXPECT_TRUE(processes.wait(child, 5.0));
  EXPECT_FALSE(processes.pid_exists(child));
  waitpid(child, nullptr, 0);
  // Reaped: signalling it now names no process.
  EXPECT_THROW(processes.terminate(child), NoSuchProcessError);
  EXPECT_THROW(processes.kill(child), NoSuchProcessError);
  EXPECT_FALSE(processes.pid_exists(0));
  EXPECT_FALSE(processes.pid_exists(-1));
}

TEST(PosixProcessUtilsTest, NumbersThatAreNoSingleProcessIdAreNeverSignalled) {
  PosixProcessUtils processes;
  const pid_t child = fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Cut to pid_t these would name the child; 1 is init. (-1 itself is never tried: a
  // mistake would signal every process this test may signal.)
  const std::int64_t wide = (std::int64_t{1} << 32) + child;
  for (const std::int64_t pid : {wide, -((std::int64_t{1} << 32) - child), std::int64_t{1}}) {
    SCOPED_TRACE(pid);
    EXPECT_THROW(processes.terminate(pid), std::invalid_argument);
    EXPECT_THROW(processes.kill(pid), std::invalid_argument);
  }
  EXPECT_FALSE(processes.pid_exists(wide));
  EXPECT_FALSE(processes.start_time(wide).has_value());
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child was signalled";
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(PosixProcessUtilsTest, TheTimedWaitGivesUpOnARunningProcessOnItsClock) {
  ai_service::testing::FakeClock clock;
  PosixProcessUtils processes(clock);
  EXPECT_FALSE(processes.wait(processes.own_pid(), 3.0));
  EXPECT_GE(clock.monotonic() - 1000.0, 3.0);
}

TEST(PosixProcessUtilsTest, StartTimeOfAFreshChildIsAboutNow) {
  PosixProcessUtils processes;
  const auto before = std::chrono::system_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    while (true) pause();
  }
  const auto started = processes.start_time(child);
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!started) GTEST_SKIP() << "no process start times on this platform";
  // Start times are read on a boot time in whole seconds: up to 1 s early.
  EXPECT_GE(*started, before - std::chrono::seconds(2));
  EXPECT_LE(*started, std::chrono::system_clock::now() + std::chrono::seconds(1));
}

}  // namespace
}  // namespace ai_service::tasks::tasks
