#include "ai_service/tasks/tasks/process_utils.h"

#include "tests/support/fake_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::tasks::tasks {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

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
}

TEST(PosixProcessUtilsTest, NumbersThatAreNoSingleProcessIdAreNeverSignalled) {
  // Every signal goes to a recorder, which answers as for a process that is gone: a number
  // let through by mistake is seen here and reaches no real process.
  std::vector<std::pair<pid_t, int>> sent;
  PosixProcessUtils processes(ai_service_common::utils::system_clock(), [&sent](pid_t pid, int signal) {
    sent.emplace_back(pid, signal);
    errno = ESRCH;
    return -1;
  });
  // 0 and negative numbers name process groups (-1 every process), 1 is init, and the wide
  // numbers cut to pid_t would name init or some other process.
  const std::int64_t wrap = std::int64_t{1} << 32;
  const std::int64_t largest = std::numeric_limits<pid_t>::max();
  for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{-2}, wrap + 1,
                                 wrap + 4242, -(wrap - 4242), largest + 1, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(pid);
    EXPECT_THROW(processes.terminate(pid), std::invalid_argument);
    EXPECT_THROW(processes.kill(pid), std::invalid_argument);
    if (pid == 1) continue;  // init exists and may be asked about
    EXPECT_FALSE(processes.pid_exists(pid));
    EXPECT_FALSE(processes.start_time(pid).has_value());
  }
  EXPECT_THAT(sent, IsEmpty());
  // A number in range goes to the recorder as it is.
  EXPECT_THROW(processes.terminate(4242), NoSuchProcessError);
  EXPECT_THROW(processes.kill(largest), NoSuchProcessError);
  EXPECT_FALSE(processes.pid_exists(4242));
  EXPECT_THAT(sent, ElementsAre(Pair(4242, SIGTERM), Pair(static_cast<pid_t>(largest), SIGKILL), Pair(4242, 0)));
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
