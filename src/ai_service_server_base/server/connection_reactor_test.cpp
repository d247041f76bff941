// The connection bounds of the HTTP server, seen from raw client sockets: slow and idle
// clients hold no worker and are closed when their time is up, and a stop answers what is in
// progress within its drain bound.
#include "ai_service_server_base/server/connection_reactor.h"

#include "ai_service_server_base/server/http_server.h"
#include "tests/support/raw_connection.h"
#include "tests/support/wire_replies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ai_service_server_base::server {
namespace {

using ai_service::testing::RawConnection;
using ai_service::testing::split_replies;
using ai_service::testing::WireReply;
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

// A ConnectionReactor on a loopback port with one worker, answering by target:
//   /big/<n>  a 100,000-byte text that starts with "<n>:"
//   /ping     "pong"
//   /throw    an exception
//   other     "<method> <body length>"
class BareReactor {
 public:
  static constexpr std::size_t kBigBytes = 100'000;

  explicit BareReactor(ConnectionLimits limits) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 256) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    reactor_ = std::make_unique<ConnectionReactor>(listen_fd_, limits, 1, &BareReactor::answer, [this] { close_listener(); });
    running_ = std::async(std::launch::async, [this] { return reactor_->run(); });
  }
  ~BareReactor() {
    reactor_->stop();
    running_.wait();
    close_listener();
  }

  RawConnection connect() const { return RawConnection::tcp(port_); }
  // GET /ping on a new connection answered within `wait` (a worker that waited for a client
  // would be held far longer).
  bool pings(std::chrono::milliseconds wait = 5000ms) const {
    auto connection = connect();
    connection.send("GET /ping HTTP/1.1\r\n\r\n");
    return connection.receive_until("pong", wait).find("pong") != std::string::npos;
  }

 private:
  static HttpReply answer(const RequestHead& head, std::string_view body) {
    const std::string target(head.target);
    if (target.starts_with("/big/")) {
      std::string text = target.substr(5) + ":";
      text.resize(kBigBytes, 'b');
      return HttpReply{200, "text/plain", std::move(text), {}};
    }
    if (target == "/ping") return HttpReply{200, "text/plain", "pong", {}};
    if (target == "/throw") throw std::runtime_error("the handler failed");
    return HttpReply{200, "text/plain", std::string(head.method) + " " + std::to_string(body.size()), {}};
  }

  void close_listener() {
    const int fd = listen_fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

  std::atomic<int> listen_fd_ = -1;
  int port_ = 0;
  std::unique_ptr<ConnectionReactor> reactor_;
  std::future<bool> running_;
};

std::string big_requests(int count) {
  std::string requests;
  for (int i = 0; i < count; ++i) requests += "GET /big/" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  return requests;
}

std::string post_head(std::size_t length, std::string_view extra = "") {
  return "POST /upload HTTP/1.1\r\n" + std::string(extra) + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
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

std::size_t whole_replies(const std::vector<WireReply>& replies) {
  std::size_t count = 0;
  for (const auto& reply : replies) count += reply.complete ? 1 : 0;
  return count;
}

TEST(ConnectionReactorTest, AClientThatPipelinesAndNeverReadsHoldsNoWorkerAndIsClosedWhenItsRepliesStall) {
  BareReactor reactor(short_limits());
  auto greedy = reactor.connect();
  constexpr int kRequests = 300;  // 30 MB of replies: far more than the sockets hold
  ASSERT_TRUE(greedy.send(big_requests(kRequests)));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(reactor.pings()) << "the only worker waits for a client that does not read";
  // It takes nothing for longer than the idle period: closed, most of its replies never made.
  std::this_thread::sleep_for(1500ms);
  const auto replies = split_replies(greedy.receive_for(3s));
  EXPECT_TRUE(greedy.closed_within(0ms));
  EXPECT_LT(whole_replies(replies), static_cast<std::size_t>(kRequests));
  EXPECT_TRUE(reactor.pings());
}

TEST(ConnectionReactorTest, AClientThatReadsSlowlyGetsEveryByteOfItsRepliesInOrderAndHoldsNoWorker) {
  auto limits = short_limits();
  limits.idle_timeout = 3s;  // however loaded the machine, the reader takes something in that time
  BareReactor reactor(limits);
  auto slow = reactor.connect();
  constexpr int kRequests = 60;  // 6 MB: more than the sockets hold, so most waits in the reactor
  ASSERT_TRUE(slow.send(big_requests(kRequests)));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(reactor.pings()) << "the only worker waits for a client that reads slowly";
  const std::string received = slow.receive_slowly(
      64 * 1024, 20ms, [](const std::string& bytes) { return whole_replies(split_replies(bytes)) == kRequests; }, 30s);
  const auto replies = split_replies(received);
  for (const auto& reply : replies) EXPECT_EQ(reply.status, 200) << reply.head;
  ASSERT_EQ(whole_replies(replies), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(replies[i].body.size(), BareReactor::kBigBytes);
    EXPECT_TRUE(replies[i].body.starts_with(std::to_string(i) + ":")) << i;
  }
  // Still kept alive.
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\n\r\n"));
  EXPECT_NE(slow.receive_until("pong", 1s).find("pong"), std::string::npos);
}

TEST(ConnectionReactorTest, RefusalsAndContinueGoOutWholeAfterTheRepliesQueuedBeforeThem) {
  auto limits = short_limits();
  limits.idle_timeout = 3s;  // a client that pauses reading is not cut
  // Requests go on being read while the socket is full, so that the refusal and the interim
  // reply are made while the client takes nothing.
  limits.max_unsent_reply_bytes = 64 * 1024 * 1024;
  BareReactor reactor(limits);
  constexpr int kRequests = 60;
  const struct {
    const char* name;
    std::string after;  // sent after the pipelined requests
    int status;
  } cases[] = {
      {"unreadable header line", "GET /ping HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"request never finished", "GET /ping HTTP/1.1\r\n", 408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = reactor.connect();
    ASSERT_TRUE(connection.send(big_requests(kRequests) + c.after));
    // Not reading for longer than the request deadline; the worker is free meanwhile.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(reactor.pings());
    std::this_thread::sleep_for(1200ms);
    const auto replies = split_replies(connection.receive_for(5s));
    EXPECT_TRUE(connection.closed_within(0ms));
    ASSERT_EQ(replies.size(), kRequests + 1u);
    EXPECT_EQ(whole_replies(replies), kRequests + 1u);
    EXPECT_EQ(replies.back().status, c.status);
    EXPECT_EQ(replies.back().body, R"({"detail":")" + std::string(reason_phrase(c.status)) + R"("})");
  }
  // The interim reply comes after the replies before it; the body is awaited from then on
  // (here with time for a loaded machine to read them).
  limits.request_timeout = 10s;
  limits.body_rate_grace = 10s;
  BareReactor patient(limits);
  auto connection = patient.connect();
  ASSERT_TRUE(connection.send(big_requests(kRequests) + post_head(5, "Expect: 100-continue\r\n")));
  std::this_thread::sleep_for(300ms);
  std::string received = connection.receive_until("HTTP/1.1 100 Continue\r\n\r\n", 5s);
  auto replies = split_replies(received);
  ASSERT_EQ(replies.size(), kRequests + 1u);
  EXPECT_EQ(whole_replies(replies), kRequests + 1u);
  EXPECT_EQ(replies.back().status, 100);
  ASSERT_TRUE(connection.send("hello"));
  EXPECT_NE(connection.receive_until("POST 5", 1s).find("POST 5"), std::string::npos);
}

TEST(ConnectionReactorTest, AnHttp10ConnectionKeptAliveSaysSoAndOthersSayWhetherTheyClose) {
  BareReactor reactor(short_limits());
  const struct {
    const char* request;
    const char* connection_header;
    bool stays_open;
  } cases[] = {
      {"GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      {"GET /ping HTTP/1.0\r\n\r\n", "close", false},
      {"GET /ping HTTP/1.1\r\n\r\n", "", true},
      {"GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n", "close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto connection = reactor.connect();
    ASSERT_TRUE(connection.send(c.request));
    const auto replies = split_replies(connection.receive_until("pong", 1s));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].header("Connection"), c.connection_header);
    if (c.stays_open) {
      ASSERT_TRUE(connection.send(c.request));
      EXPECT_NE(connection.receive_until("pong", 1s).find("pong"), std::string::npos);
    } else {
      EXPECT_TRUE(connection.closed_within(1s));
    }
  }
}

TEST(ConnectionReactorTest, AnExceptionFromTheAnswerIsTheJsonError500) {
  BareReactor reactor(short_limits());
  auto connection = reactor.connect();
  ASSERT_TRUE(connection.send("GET /throw HTTP/1.1\r\n\r\n"));
  const auto replies = split_replies(connection.receive_until("}", 1s));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 500);
  EXPECT_EQ(replies[0].header("Content-Type"), "application/json");
  EXPECT_EQ(replies[0].body, R"({"detail":"Internal Server Error"})");
  // The connection goes on.
  ASSERT_TRUE(connection.send("GET /ping HTTP/1.1\r\n\r\n"));
  EXPECT_NE(connection.receive_until("pong", 1s).find("pong"), std::string::npos);
}

// A bound of 10,000 body bytes, bodies of 1,000 or less small, and time enough for the rest.
ConnectionLimits body_limits(std::size_t small_reserve, std::size_t min_bytes_per_second) {
  auto limits = short_limits();
  limits.request_timeout = 10s;
  limits.idle_timeout = 10s;
  limits.max_buffered_body_bytes = 10'000;
  limits.small_body_bytes = 1000;
  limits.small_body_reserve = small_reserve;
  limits.min_body_bytes_per_second = min_bytes_per_second;
  return limits;
}

TEST(ConnectionReactorTest, EveryBodyCountsInOneBoundWithAPartKeptForSmallOnes) {
  BareReactor reactor(body_limits(3000, 0));  // large bodies share 7,000
  const auto status_of = [](RawConnection& connection) {
    const auto replies = split_replies(connection.receive_until("\r\n\r\n", 1s));
    return replies.empty() ? 0 : replies[0].status;
  };
  std::vector<RawConnection> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(reactor.connect());
    ASSERT_TRUE(held.back().send(post_head(3000) + "x"));
  }
  std::this_thread::sleep_for(100ms);
  auto large = reactor.connect();
  ASSERT_TRUE(large.send(post_head(3000)));
  EXPECT_EQ(status_of(large), 503) << "past the part that large bodies share";
  // Small bodies take the reserve and what large ones left: 6,000 + 4 x 900 fit, a fifth not.
  for (int i = 0; i < 4; ++i) {
    held.push_back(reactor.connect());
    ASSERT_TRUE(held.back().send(post_head(900) + "x"));
  }
  std::this_thread::sleep_for(100ms);
  auto small = reactor.connect();
  ASSERT_TRUE(small.send(post_head(900) + "x"));
  EXPECT_EQ(status_of(small), 503) << "a small body past the whole bound";
  // A body that is in and answered gives its share back.
  ASSERT_TRUE(held[0].send(std::string(2999, 'x')));
  EXPECT_NE(held[0].receive_until("POST 3000", 1s).find("POST 3000"), std::string::npos);
  auto again = reactor.connect();
  ASSERT_TRUE(again.send(post_head(3000) + std::string(3000, 'x')));
  EXPECT_NE(again.receive_until("POST 3000", 1s).find("POST 3000"), std::string::npos);
  auto small_again = reactor.connect();
  ASSERT_TRUE(small_again.send(post_head(900) + std::string(900, 'x')));
  EXPECT_NE(small_again.receive_until("POST 900", 1s).find("POST 900"), std::string::npos);
}

TEST(ConnectionReactorTest, ALargeBodyHoldsWhatHasArrivedOfItPlusAStepAheadAndIsRefusedWhenItOutgrowsTheBound) {
  auto limits = body_limits(0, 0);
  limits.body_share_ahead = 2000;
  BareReactor reactor(limits);
  // Two bodies announcing 6,000 each: together more than the bound, but each holds 2,100.
  auto first = reactor.connect();
  auto second = reactor.connect();
  ASSERT_TRUE(first.send(post_head(6000) + std::string(100, 'x')));
  ASSERT_TRUE(second.send(post_head(6000) + std::string(100, 'x')));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(first.send(std::string(5900, 'x')));
  EXPECT_NE(first.receive_until("POST 6000", 1s).find("POST 6000"), std::string::npos);
  // One that grows past what is left (10,000 less the second's 2,100) is refused.
  auto third = reactor.connect();
  ASSERT_TRUE(third.send(post_head(9000) + std::string(9000, 'x')));
  const auto replies = split_replies(third.receive_for(1s));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 503);
  ASSERT_TRUE(second.send(std::string(5900, 'x')));
  EXPECT_NE(second.receive_until("POST 6000", 1s).find("POST 6000"), std::string::npos);
}

TEST(ConnectionReactorTest, ABodyBelowTheMinimumPaceIsAnswered408AndItsShareFreed) {
  auto limits = body_limits(0, 20'000);
  limits.body_rate_grace = 200ms;
  BareReactor reactor(limits);
  // 1,000 bytes a second: far within the whole-request deadline, far below the pace.
  auto slow = reactor.connect();
  ASSERT_TRUE(slow.send(post_head(8000)));
  const auto started = std::chrono::steady_clock::now();
  std::string received;
  while (received.empty() && std::chrono::steady_clock::now() - started < 5s) {
    slow.send(std::string(100, 'x'));
    received = slow.receive_for(100ms);
  }
  const auto replies = split_replies(received);
  ASSERT_EQ(replies.size(), 1u) << received;
  EXPECT_EQ(replies[0].status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Its share is free, and a body that keeps the pace (40,000 bytes a second) is served.
  auto steady = reactor.connect();
  ASSERT_TRUE(steady.send(post_head(8000)));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(steady.send(std::string(2000, 'x')));
  }
  EXPECT_NE(steady.receive_until("POST 8000", 1s).find("POST 8000"), std::string::npos);
}

}  // namespace
}  // namespace ai_service_server_base::server
