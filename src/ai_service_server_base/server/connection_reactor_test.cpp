// The connection bounds of the HTTP server, seen from raw client sockets: slow and idle
// clients hold no worker and are closed when their time is up, and a stop answers what is in
// progress within its drain bound.
#include "ai_service_server_base/server/connection_reactor.h"

#include "ai_service_server_base/server/http_server.h"
#include "tests/support/raw_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ai_service_server_base::server {
namespace {

using ai_service::testing::RawConnection;
using namespace std::chrono_literals;

constexpr const char* kPing = "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr const char* kSlow = "GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A server on a loopback port with one worker (so that one held worker shows) and short
// bounds; GET /slow takes `slow_for`.
class ServerWithOneWorker {
 public:
  explicit ServerWithOneWorker(ConnectionLimits limits, std::chrono::milliseconds slow_for = 300ms)
      : server_(app_, 1, limits) {
    app_.add_route(HttpMethod::kGet, "/ping", [] { return json_reply(200, std::string("pong")); });
    app_.add_route(HttpMethod::kGet, "/slow", [this, slow_for] {
      slow_started_ = true;
      std::this_thread::sleep_for(slow_for);
      return json_reply(200, std::string("done"));
    });
    server_.bind(TcpAddress{"127.0.0.1", 0});
    serving_ = std::async(std::launch::async, [this] { return server_.serve(); });
  }
  ~ServerWithOneWorker() {
    server_.stop();
    if (serving_.valid()) serving_.wait();
  }

  RawConnection connect() const { return RawConnection::tcp(server_.port()); }
  // Sends GET /ping on a new connection: the reply's first line, or "" when none came in time.
  std::string ping(std::chrono::milliseconds wait = 1000ms) const {
    auto connection = connect();
    connection.send(kPing);
    const auto reply = connection.receive_until("pong", wait);
    return reply.substr(0, reply.find("\r\n"));
  }
  HttpServer& server() { return server_; }
  std::future<bool>& serving() { return serving_; }
  bool slow_started() const { return slow_started_; }

 private:
  HttpApplication app_;
  HttpServer server_;
  std::future<bool> serving_;
  std::atomic<bool> slow_started_ = false;
};

ConnectionLimits short_limits() {
  ConnectionLimits limits;
  limits.idle_timeout = 500ms;
  limits.request_timeout = 1s;
  limits.drain_timeout = 2s;
  return limits;
}

TEST(ConnectionReactorTest, ATricklingRequestHoldsNoWorkerAndIsCutAtItsWholeRequestDeadline) {
  ServerWithOneWorker server(short_limits());
  auto slow = server.connect();
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\n"));
  // Each byte comes well within any per-read time-out; the whole never does.
  std::atomic<bool> trickling = true;
  std::thread trickle([&] {
    while (trickling && slow.send("X")) std::this_thread::sleep_for(100ms);
  });
  EXPECT_EQ(server.ping(500ms), "HTTP/1.1 200 OK");
  const auto started = std::chrono::steady_clock::now();
  const std::string reply = slow.receive_for(3s);
  const auto cut_after = std::chrono::steady_clock::now() - started;
  trickling = false;
  trickle.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 408", 0), 0u) << reply;
  EXPECT_LT(cut_after, 2s);
}

TEST(ConnectionReactorTest, IdleConnectionsHoldNoWorkerAndCloseAfterTheIdleTimeout) {
  ServerWithOneWorker server(short_limits());
  std::vector<RawConnection> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(server.connect());
  EXPECT_EQ(server.ping(500ms), "HTTP/1.1 200 OK");
  for (auto& connection : idle) EXPECT_TRUE(connection.closed_within(1500ms));
}

TEST(ConnectionReactorTest, KeepsAConnectionAliveAndAnswersPipelinedRequestsInOrder) {
  auto limits = short_limits();
  limits.idle_timeout = 5s;
  ServerWithOneWorker server(limits);
  auto connection = server.connect();
  ASSERT_TRUE(connection.send(std::string(kPing) + kSlow + kPing));
  const std::string replies = connection.receive_for(1500ms);
  const auto first = replies.find("\"pong\"");
  const auto second = replies.find("\"done\"");
  const auto third = replies.find("\"pong\"", first + 1);
  EXPECT_NE(first, std::string::npos) << replies;
  EXPECT_NE(second, std::string::npos) << replies;
  EXPECT_NE(third, std::string::npos) << replies;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // Kept alive after the three.
  ASSERT_TRUE(connection.send(kPing));
  EXPECT_NE(connection.receive_until("pong", 1s).find("pong"), std::string::npos);
}

TEST(ConnectionReactorTest, AnOversizedHeadIsRefusedAndAFullServerLetsItsOldestIdleConnectionGo) {
  auto limits = short_limits();
  limits.idle_timeout = 10s;
  limits.max_head_bytes = 1024;
  limits.max_connections = 3;
  ServerWithOneWorker server(limits);

  auto big = server.connect();
  big.send("GET /ping HTTP/1.1\r\nX-Filler: " + std::string(2000, 'a'));
  EXPECT_EQ(big.receive_for(1s).rfind("HTTP/1.1 431", 0), 0u);

  auto oldest = server.connect();
  std::this_thread::sleep_for(50ms);
  auto younger = server.connect();
  std::this_thread::sleep_for(50ms);
  auto third = server.connect();  // nothing has to go yet
  ASSERT_TRUE(third.send(kPing));
  EXPECT_NE(third.receive_until("pong", 1s).find("pong"), std::string::npos);
  auto newest = server.connect();  // the fourth: the oldest idle one goes
  EXPECT_TRUE(oldest.closed_within(1s));
  EXPECT_FALSE(younger.closed_within(200ms));
  ASSERT_TRUE(newest.send(kPing));
  EXPECT_NE(newest.receive_until("pong", 1s).find("pong"), std::string::npos);
}

TEST(ConnectionReactorTest, AFullTableOfTricklingHeadsMakesRoomByClosingTheLeastProgressed) {
  auto limits = short_limits();
  limits.request_timeout = 10s;
  limits.max_connections = 3;
  ServerWithOneWorker server(limits);
  auto stalled = server.connect();
  ASSERT_TRUE(stalled.send("G"));
  std::this_thread::sleep_for(50ms);
  auto first = server.connect();
  auto second = server.connect();
  ASSERT_TRUE(first.send("G"));
  ASSERT_TRUE(second.send("G"));
  std::this_thread::sleep_for(50ms);
  // The first connection made progress last; `stalled` has not since it came.
  ASSERT_TRUE(first.send("ET /ping HTTP/1.1\r\nHost: localhost\r\n"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.ping(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(stalled.closed_within(500ms));
  EXPECT_FALSE(first.closed_within(100ms));
  ASSERT_TRUE(first.send("\r\n"));
  EXPECT_NE(first.receive_until("pong", 1s).find("pong"), std::string::npos);
}

TEST(ConnectionReactorTest, LargeBodiesPastTheBodyBudgetAreRefusedUntilOneIsServed) {
  auto limits = short_limits();
  limits.request_timeout = 10s;
  limits.buffered_body_floor = 1000;
  limits.max_buffered_body_bytes = 5000;
  ServerWithOneWorker server(limits);
  const auto head = [](std::size_t length) {
    return "POST /ping HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto first = server.connect();
  ASSERT_TRUE(first.send(head(3000) + "x"));
  std::this_thread::sleep_for(100ms);
  auto second = server.connect();
  ASSERT_TRUE(second.send(head(3000)));
  EXPECT_EQ(second.receive_for(1s).rfind("HTTP/1.1 503", 0), 0u);
  // A small body needs no share of the budget.
  auto small = server.connect();
  ASSERT_TRUE(small.send(head(500) + std::string(500, 'x')));
  EXPECT_NE(small.receive_until("Allow", 1s).find("405"), std::string::npos);
  // Once the first body is in and answered, its share is free again.
  ASSERT_TRUE(first.send(std::string(2999, 'x')));
  EXPECT_NE(first.receive_until("Allow", 1s).find("405"), std::string::npos);
  auto third = server.connect();
  ASSERT_TRUE(third.send(head(3000)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(third.send(std::string(3000, 'x')));
  EXPECT_NE(third.receive_until("Allow", 1s).find("405"), std::string::npos);
}

TEST(ConnectionReactorTest, StopAnswersTheRequestInProgressClosesIdleConnectionsAndRefusesNewOnes) {
  ServerWithOneWorker server(short_limits());
  auto idle = server.connect();
  auto busy = server.connect();
  ASSERT_TRUE(busy.send(kSlow));
  while (!server.slow_started()) std::this_thread::sleep_for(5ms);
  server.server().stop();

  const std::string reply = busy.receive_for(2s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
  EXPECT_TRUE(busy.closed_within(1s));
  EXPECT_TRUE(idle.closed_within(1s));
  ASSERT_EQ(server.serving().wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(server.serving().get());
  EXPECT_THROW(server.connect(), std::runtime_error);
}

TEST(ConnectionReactorTest, StopReturnsAtItsDrainBoundWhenAHandlerRunsOn) {
  auto limits = short_limits();
  limits.drain_timeout = 200ms;
  ServerWithOneWorker server(limits, 1500ms);
  auto busy = server.connect();
  ASSERT_TRUE(busy.send(kSlow));
  while (!server.slow_started()) std::this_thread::sleep_for(5ms);
  const auto stopped = std::chrono::steady_clock::now();
  server.server().stop();
  ASSERT_EQ(server.serving().wait_for(1s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_FALSE(server.serving().get());
  // The handler still finishes, on its own, and answers.
  EXPECT_NE(busy.receive_until("done", 3s).find("done"), std::string::npos);
}

}  // namespace
}  // namespace ai_service_server_base::server
