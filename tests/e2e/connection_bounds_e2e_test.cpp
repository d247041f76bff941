// The built service's connection handling against clients that no HTTP library would be:
// requests it refuses to frame, requests smuggled behind them, bodies sent a byte a second,
// and enough half-sent heads to fill its table of connections. Every refusal is a framed
// reply that ends the connection, nothing sent after it runs, no slow client holds a worker,
// and a full table makes room for a newcomer.

#include "tests/support/raw_connection.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_replies.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= wanted;
}

class ConnectionBoundsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service raises its own limit to the hard limit, which it inherits from here.
    raise_descriptor_limit(0);
    port_ = free_loopback_port();
    service_ = start_http_side_service(AI_SERVICE_BINARY, dir_.path(), port_);
  }

  void TearDown() override {
    ::kill(service_->pid(), SIGTERM);
    service_->wait_exit(20);
    const std::string output = service_->output();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
  }

  // Queues one file, so that a DELETE of the queue would show.
  void queue_a_file() {
    auto client = loopback_client(port_, 30);
    const auto res = client.Post(
        "/file-indexing", R"({"files":[{"uuid":"/data/kept.pdf","uuid_type":"path","tasks":["document_text"]}]})",
        "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
  }

  // Queues `count` files, so that each GET /file-indexing reply lists them all.
  void queue_files(int count) {
    std::string files;
    for (int i = 0; i < count; ++i) {
      if (i > 0) files += ",";
      files += R"({"uuid":"/data/listed-)" + std::to_string(i) +
               R"(.pdf","uuid_type":"path","tasks":["document_text","document_image_ocr"]})";
    }
    auto client = loopback_client(port_, 30);
    const auto res = client.Post("/file-indexing", R"({"files":[)" + files + "]}", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
  }

  bool file_still_queued() {
    auto client = loopback_client(port_, 30);
    const auto res = client.Get("/file-indexing");
    return res && res->status == 200 && res->body.find("/data/kept.pdf") != std::string::npos;
  }

  // GET /version on a new connection: the time it took, or nothing when it got no 200 in 3 s.
  // GET /version on a new connection, given `timeout_seconds` to connect and to be answered.
  std::optional<Clock::duration> probe_version(int timeout_seconds = 3) {
    auto client = loopback_client(port_, timeout_seconds);
    client.set_connection_timeout(timeout_seconds);
    const auto sent = Clock::now();
    const auto res = client.Get("/version");
    if (!res || res->status != 200) return std::nullopt;
    return Clock::now() - sent;
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ConnectionBoundsE2eTest, RefusalsAreFramedAndEndTheConnectionWithNothingAfterThemServed) {
  queue_a_file();
  const std::string smuggled = "DELETE /file-indexing HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string big_head = "GET /version HTTP/1.1\r\n";
  while (big_head.size() < 34 * 1024) big_head += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  big_head += "\r\n";
  const struct {
    const char* name;
    std::string bytes;
    int status;
    bool slowly = false;  // sent in pieces over about a second
  } cases[] = {
      {"chunked body holding a request", "POST /translate HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                             std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n",
       411},
      {"chunked body, request after it", "POST /translate HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       411},
      {"two different lengths", "POST /translate HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 44\r\n\r\n" + smuggled,
       400},
      {"unreadable header line", "GET /version HTTP/1.1\r\nno colon here\r\n\r\n" + smuggled, 400},
      {"unreadable request line", "GET /version HTTP/1.1 extra\r\n\r\n" + smuggled, 400},
      {"target too long", "GET /" + std::string(9000, 'v') + " HTTP/1.1\r\n\r\n" + smuggled, 414},
      {"body announced over the cap", "POST /file-indexing HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n" + smuggled, 413},
      {"one header line too long", "GET /version HTTP/1.1\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n" + smuggled,
       431},
      {"head too large at once", big_head + smuggled, 431},
      {"head too large, slowly", big_head + smuggled, 431, true},
      {"client's Connection: close", "GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" + smuggled,
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection = RawConnection::tcp(port_);
    const auto started = Clock::now();
    if (c.slowly) {
      const std::size_t piece = c.bytes.size() / 20 + 1;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        if (!connection.send(std::string_view(c.bytes).substr(at, piece))) break;
        std::this_thread::sleep_for(50ms);
      }
    } else {
      connection.send(c.bytes);
    }
    // Without waiting for the client to close: the service answers, then ends the connection.
    const std::string received = connection.receive_for(5s);
    EXPECT_LT(Clock::now() - started, 4s) << "the connection stayed open";
    const auto replies = split_replies(received);
    ASSERT_EQ(replies.size(), 1u) << received.substr(0, 600);
    EXPECT_EQ(replies[0].status, c.status) << received.substr(0, 600);
    EXPECT_TRUE(replies[0].has_length && replies[0].complete) << received.substr(0, 600);
    EXPECT_FALSE(replies[0].body.empty());
  }
  EXPECT_TRUE(file_still_queued()) << "a request sent after a refusal ran";
}

TEST_F(ConnectionBoundsE2eTest, SlowBodiesHoldNoWorkerAndAreAnswered408OnceTheyFallBehindThePace) {
  // More slow senders than the service has workers, each announcing a body larger than any
  // read-ahead and sending it a byte a second: far below the pace a body must keep.
  constexpr int kSlowBodies = 160;
  ASSERT_TRUE(raise_descriptor_limit(kSlowBodies + 200));
  std::vector<RawConnection> slow;
  for (int i = 0; i < kSlowBodies; ++i) {
    slow.push_back(RawConnection::tcp(port_));
    slow.back().send("POST /file-indexing HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                     "Content-Length: 200000\r\n\r\n{");
  }
  const auto started = Clock::now();
  std::atomic<bool> trickling = true;
  std::thread trickle([&] {
    while (trickling) {
      // Until a reply arrives: a sender that went on after it would meet a closed socket.
      for (auto& connection : slow) {
        pollfd entry{connection.fd(), POLLIN, 0};
        if (::poll(&entry, 1, 0) == 0) connection.send(" ");
      }
      for (int i = 0; i < 10 && trickling; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  // Meanwhile other clients are answered at once, with and without a body.
  for (int i = 0; i < 10; ++i) {
    const auto took = probe_version();
    // Answered within the probe's own bound (3 s), which a sanitizer build on two loaded
    // cores needs; a worker held by a slow body would keep it far longer.
    ASSERT_TRUE(took) << "GET /version went unanswered behind the slow bodies";
    std::this_thread::sleep_for(200ms);
  }
  queue_a_file();

  // Well before the whole-request deadline (30 s from the first byte) each slow sender has its
  // 408: a body that has not kept the pace for a second after its head is cut.
  while (Clock::now() - started < 6s) std::this_thread::sleep_for(200ms);
  trickling = false;
  trickle.join();
  int timed_out = 0;
  for (auto& connection : slow) {
    const std::string received = connection.receive_until("}", 2s);
    const auto replies = split_replies(received);
    if (!replies.empty() && replies[0].status == 408 && replies[0].complete) ++timed_out;
  }
  EXPECT_EQ(timed_out, kSlowBodies);
  EXPECT_TRUE(file_still_queued());
}

TEST_F(ConnectionBoundsE2eTest, ClientsThatPipelineAndDoNotReadHoldNoWorkerAndASlowReaderGetsEveryByte) {
  queue_files(64);  // each listing is about 17 kB
  // More clients than the service has workers, each pipelining more replies than the sockets
  // between them hold, and reading none.
  constexpr int kGreedy = 150;
  constexpr int kPipelined = 400;
  ASSERT_TRUE(raise_descriptor_limit(kGreedy + 200));
  const auto listings = [](int count) {
    std::string requests;
    for (int i = 0; i < count; ++i) requests += "GET /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return requests;
  };
  std::vector<RawConnection> greedy;
  for (int i = 0; i < kGreedy; ++i) {
    greedy.push_back(RawConnection::tcp(port_));
    ASSERT_TRUE(greedy.back().send(listings(kPipelined)));
  }
  constexpr int kSlowlyRead = 200;  // about 3.5 MB
  RawConnection slow = RawConnection::tcp(port_);
  ASSERT_TRUE(slow.send(listings(kSlowlyRead)));
  // Their first replies take the workers a while to compute (not to send): then none is held.
  EXPECT_TRUE(probe_version(30)) << "GET /version went unanswered behind clients that do not read";
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(probe_version()) << "GET /version went unanswered behind clients that do not read";
  }
  const auto whole = [](const std::vector<WireReply>& replies) {
    return static_cast<int>(std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.complete; }));
  };
  const std::string received = slow.receive_slowly(
      16 * 1024, 5ms, [&](const std::string& bytes) { return whole(split_replies(bytes)) == kSlowlyRead; }, 60s);
  const auto replies = split_replies(received);
  ASSERT_EQ(whole(replies), kSlowlyRead);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, replies[0].body);
  }
  EXPECT_NE(replies[0].body.find("/data/listed-63.pdf"), std::string::npos);

  // Those that take nothing for the idle period (5 s) are closed, far short of their replies.
  // The kernel may take a little more of a connection's replies a while after the last of the
  // reactor's writes (that counts as progress), so all share one later deadline.
  std::this_thread::sleep_for(6s);
  const auto deadline = Clock::now() + 10s;
  int closed = 0;
  for (auto& connection : greedy) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    closed += connection.closed_within(std::chrono::duration_cast<Clock::duration>(left)) ? 1 : 0;
  }
  EXPECT_EQ(closed, kGreedy);
  EXPECT_TRUE(probe_version());
}

TEST_F(ConnectionBoundsE2eTest, AFullTableMakesRoomForNewcomersByClosingTheLeastProgressedConnection) {
  // Past the table's 4,096 connections, each with one byte of a head sent.
  constexpr int kCrowd = 4200;
  if (!raise_descriptor_limit(kCrowd + 300)) GTEST_SKIP() << "descriptor limit too low for the crowd";
  std::vector<RawConnection> crowd;
  crowd.reserve(kCrowd);
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(RawConnection::tcp(port_));
    crowd.back().send("G");
  }
  // A client that keeps making progress is not the one to go.
  RawConnection steady = RawConnection::tcp(port_);
  steady.send("GET /version HTTP/1.1\r\nHost: localhost\r\n");
  // What is checked is that room is made, not how fast: a loaded machine gets time.
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    steady.send("X-Step: 1\r\n");
    if (probe_version(10)) ++answered;
  }
  EXPECT_EQ(answered, 20);
  steady.send("\r\n");
  EXPECT_NE(steady.receive_until("\"version\"", 10s).find("HTTP/1.1 200"), std::string::npos);
}

}  // namespace
}  // namespace ai_service::testing::e2e
