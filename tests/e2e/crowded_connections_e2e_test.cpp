// The built service keeps answering while hundreds of clients hold connections open without
// finishing a request: some trickle a request head, many just stay idle.

#include "tests/support/raw_connection.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSlowClients = 300;
constexpr int kIdleClients = 1000;

TEST(CrowdedConnectionsE2eTest, VersionAnswersWhileSlowAndIdleClientsHoldConnections) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Sets the soft limit to the hard one before the service is spawned, because a child process
  // inherits its limits from here.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // The test needs 300 + 1000 + 200 = 1500 descriptors, the last 200 being headroom beyond the
  // crowd's sockets; a machine whose hard limit is lower skips instead of failing.
  if (limit.rlim_cur < kSlowClients + kIdleClients + 200) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;

  TempDir dir;
  const int port = free_loopback_port();
  const auto args = loopback_service_args(dir.path(), "Rovozo", port);
  ServiceProcess service(AI_SERVICE_BINARY, args, dir.path());
  auto client = loopback_client(port);
  service.wait_until_answering(client);

  std::vector<RawConnection> slow;
  std::vector<RawConnection> idle;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(RawConnection::tcp(port));
    // The blank line that would end the head is left out, so the request stays unfinished.
    slow.back().send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  for (int i = 0; i < kIdleClients; ++i) idle.push_back(RawConnection::tcp(port));

  // One header byte per slow client every second: each read is quick, the request never ends.
  std::atomic<bool> trickling = true;
  // The thread uses `slow` by reference, so the vector must not change or go away before the join.
  std::thread trickle([&] {
    while (trickling) {
      for (auto& connection : slow) connection.send("X");
      // Sleeps in ten slices of 100 ms, so the join waits for about one slice, not a whole second.
      for (int i = 0; i < 10 && trickling; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  std::vector<double> latencies_ms;
  int unanswered = 0;
  const auto end = Clock::now() + 6s;
  while (Clock::now() < end) {
    // A new client for each probe means a new connection, so accepting is tested along with
    // answering.
    auto probe = loopback_client(port, 3);
    const auto sent = Clock::now();
    const auto res = probe.Get("/version");
    if (res && res->status == 200) {
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++unanswered;
    }
    std::this_thread::sleep_for(200ms);
  }
  trickling = false;
  // Joined before the first ASSERT below: a failed one returns from the test, and destroying a
  // thread still joinable would terminate the process.
  trickle.join();

  std::sort(latencies_ms.begin(), latencies_ms.end());
  // With no samples, the index and `back()` below would read past an empty vector.
  ASSERT_FALSE(latencies_ms.empty());
  // For an even count this is the upper middle value: of 30 samples, the 16th smallest.
  const double median = latencies_ms[latencies_ms.size() / 2];
  const double worst = latencies_ms.back();
  std::cout << "GET /version under " << kSlowClients << " slow and " << kIdleClients << " idle connections: "
            << latencies_ms.size() << " answered, " << unanswered << " unanswered, median " << median
            << " ms, max " << worst << " ms\n";
  // Checked apart from the latencies, since a failed probe adds no sample and `worst` would not
  // show it.
  EXPECT_EQ(unanswered, 0);
  EXPECT_LT(worst, 1000.0);

  // A sanitizer report ends the service at once (halt_on_error), or shows at its exit.
  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(service.wait_exit(20).has_value()) << "the service did not end within 20 s of SIGTERM";
  const std::string output = service.output();
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
}

}  // namespace
}  // namespace ai_service::testing::e2e
