// The built service on loopback TCP against what a web page in the user's browser can send
// (cross-site simple requests, DNS rebinding), against handlers that wait on an inference
// server that never answers, against a small body that fails validation everywhere, and
// against framing details of RFC 9112 (empty lines between requests, HTTP/1.0 and "100
// Continue", later HTTP/1.x versions, unknown methods).

#include "ai_service_common/server_registry/server_type.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/raw_connection.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A loopback listener that never accepts: a peer that takes connections (into its backlog)
// and never answers them.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 1024) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const noexcept { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class LocalApiGuardE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_loopback_port();
    service_ = start_http_side_service(AI_SERVICE_BINARY, dir_.path(), port_);
  }

  // What the service holds, as its own clients read it.
  std::string visible_state() {
    auto client = loopback_client(port_, 30);
    auto listing = client.Get("/file-indexing");
    auto config = client.Get("/task-config");
    if (!listing || !config) return "no answer";
    return listing->body + "\n" + config->body;
  }

  void expect_json_reply(const httplib::Result& res, int status, const std::string& what) {
    ASSERT_TRUE(res) << what << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, status) << what << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << what;
    EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_object()) << what << ": " << res->body;
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

// What a page can send: every such request is refused with a JSON reply and changes nothing,
// while the service's own clients (no Origin, a loopback Host, JSON bodies) are served.
TEST_F(LocalApiGuardE2eTest, RequestsAWebPageCanSendAreRefusedAndChangeNothing) {
  const std::string before = visible_state();
  const std::string queue_passwd = R"({"files":[{"uuid":"/etc/passwd","uuid_type":"path","tasks":["plain_text"]}]})";
  const std::string disable = R"({"enabled":false})";
  const std::string loopback_host = "127.0.0.1:" + std::to_string(port_);
  auto client = loopback_client(port_, 30);
  const struct {
    const char* name;
    const char* method;
    const char* path;
    httplib::Headers headers;
    std::string body;
    const char* content_type;
    int status;
  } cases[] = {
      {"cross-site simple POST", "POST", "/file-indexing",
       {{"Origin", "http://evil.example"}, {"Host", "evil.example:7299"}}, queue_passwd, "text/plain", 403},
      {"foreign Origin alone", "POST", "/task-config", {{"Origin", "http://evil.example"}, {"Host", loopback_host}},
       disable, "application/json", 403},
      {"null Origin", "POST", "/task-config", {{"Origin", "null"}}, disable, "application/json", 403},
      {"text/plain from a loopback page", "POST", "/task-config", {{"Origin", "http://localhost:3000"}}, disable,
       "text/plain", 415},
      {"form body", "POST", "/file-indexing", {}, queue_passwd, "application/x-www-form-urlencoded", 415},
      {"DNS rebinding read", "GET", "/file-indexing", {{"Host", "attacker.example"}}, "", nullptr, 403},
      {"DNS rebinding write", "DELETE", "/file-indexing", {{"Host", "attacker.example:" + std::to_string(port_)}}, "",
       nullptr, 403},
  };
  for (const auto& c : cases) {
    const std::string method = c.method;
    httplib::Result res = method == "GET"      ? client.Get(c.path, c.headers)
                          : method == "DELETE" ? client.Delete(c.path, c.headers)
                                               : client.Post(c.path, c.headers, c.body, c.content_type);
    expect_json_reply(res, c.status, c.name);
  }
  EXPECT_EQ(visible_state(), before);

  // The service's own clients are not affected: HTTP/1.1 with a loopback Host of either form.
  httplib::Client by_name("localhost", port_);
  expect_json_reply(by_name.Post("/task-config", disable, "application/json"), 200, "localhost client");
  expect_json_reply(client.Post("/file-indexing", queue_passwd, "application/json; charset=utf-8"), 202,
                    "JSON with a parameter");
  EXPECT_NE(visible_state(), before);
}

// The framing rules as a raw client meets them, on one kept connection where it matters.
TEST_F(LocalApiGuardE2eTest, FramingFollowsRfc9112) {
  // The CRLF that some clients send after a POST body is no request: the next request on the
  // connection is answered, and nothing else.
  const std::string body = R"({"files":[]})";
  auto connection = RawConnection::tcp(port_);
  ASSERT_TRUE(connection.send("POST /file-indexing HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n"));
  std::string replies = connection.receive_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(connection.send("GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  replies += connection.receive_for(std::chrono::seconds(10));
  EXPECT_TRUE(replies.starts_with("HTTP/1.1 202 ")) << replies;
  EXPECT_NE(replies.find("HTTP/1.1 200 "), std::string::npos) << replies;
  EXPECT_EQ(replies.find(" 400 "), std::string::npos) << replies;

  // An HTTP/1.0 client gets no interim reply: it is answered once its body is there.
  auto old_client = RawConnection::tcp(port_);
  ASSERT_TRUE(old_client.send("POST /file-indexing HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(old_client.receive_for(std::chrono::milliseconds(1500)), "");
  ASSERT_TRUE(old_client.send(body));
  const std::string old_reply = old_client.receive_for(std::chrono::seconds(10));
  EXPECT_TRUE(old_reply.starts_with("HTTP/1.1 202 ")) << old_reply;
  EXPECT_EQ(old_reply.find("100 Continue"), std::string::npos) << old_reply;

  const struct {
    const char* name;
    std::string request;
    const char* status_line;
    const char* also;  // a header line the reply must hold, or null
  } cases[] = {
      {"a later HTTP/1.x", "GET /version HTTP/1.2\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 ", nullptr},
      {"an unknown method", "BREW /version HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 501 ", nullptr},
      {"a method the path does not serve", "PUT /file-indexing HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 ", "Allow: GET, POST, DELETE\r\n"},
      {"HTTP/1.1 without Host", "GET /version HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", nullptr},
      {"HTTP/1.0 without Host", "GET /version HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", nullptr},
  };
  for (const auto& c : cases) {
    auto raw = RawConnection::tcp(port_);
    ASSERT_TRUE(raw.send(c.request)) << c.name;
    ::shutdown(raw.fd(), SHUT_WR);
    const std::string reply = raw.receive_for(std::chrono::seconds(10));
    EXPECT_TRUE(reply.starts_with(c.status_line)) << c.name << ":\n" << reply;
    EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos) << c.name << ":\n" << reply;
    if (c.also != nullptr) {
      EXPECT_NE(reply.find(c.also), std::string::npos) << c.name << ":\n" << reply;
    }
  }
}

// A translation server that takes connections and never answers holds the handlers that wait
// on it; more of them than the server has workers must leave workers for the quick routes.
TEST_F(LocalApiGuardE2eTest, HandlersWaitingOnAPeerNeverTakeEveryWorker) {
  SilentListener silent;
  write_runtime_record(dir_.path() / "root", std::string(ai_service_common::server_registry::ServerType::TRANSLATION_SERVER),
                       Json(fake_runtime_record(std::nullopt, "127.0.0.1", silent.port(), ::getpid(), "0.0.0-silent")));
  // More than the server's 128 workers.
  constexpr int kRequests = 140;
  std::vector<std::future<int>> pending;
  for (int i = 0; i < kRequests; ++i) {
    pending.push_back(std::async(std::launch::async, [this] {
      auto client = loopback_client(port_, 60);
      auto res = client.Post("/translate", R"({"texts":["hello"]})", "application/json");
      return res ? res->status : 0;
    }));
  }
  // Those beyond the bound (half the workers) are answered at once.
  constexpr int kBeyondTheBound = kRequests - 64;
  int busy = 0;
  std::vector<bool> answered(pending.size(), false);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (busy < kBeyondTheBound && Clock::now() < deadline) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (answered[i] || pending[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
      answered[i] = true;
      if (pending[i].get() == 503) ++busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(busy, kBeyondTheBound) << "requests beyond the bound of peer handlers were not refused at once";
  const auto start = Clock::now();
  auto client = loopback_client(port_, 10);
  auto version = client.Get("/version");
  ASSERT_TRUE(version) << "GET /version was not answered while handlers wait on the translation server";
  EXPECT_EQ(version->status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The service goes; the handlers still waiting go with it.
  service_.reset();
}

// A small body that fails everywhere costs a bounded reply: the first failures and a count.
TEST_F(LocalApiGuardE2eTest, ABodyThatFailsEverywhereIsAnsweredWithABoundedList) {
  // 1 MiB: without the bound its reply alone would take some 57 MB.
  std::string body = R"({"files":[{})";
  std::size_t elements = 1;
  for (; body.size() < 1024 * 1024; ++elements) body += ",{}";
  body += "]}";
  auto client = loopback_client(port_, 120);
  auto res = client.Post("/file-indexing", body, "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 422);
  EXPECT_LT(res->body.size(), 100u * 1024);
  const auto detail = Json::parse(res->body).at("detail");
  ASSERT_EQ(detail.size(), 101u);
  EXPECT_EQ(detail[0].at("type"), "missing");
  EXPECT_EQ(detail[100].at("loc"), Json::array());
  EXPECT_EQ(detail[100].at("type"), "too_many_errors");
  // Every element misses its two required members.
  EXPECT_EQ(detail[100].at("msg"), std::to_string(2 * elements - 100) + " more errors not shown");
}

}  // namespace
}  // namespace ai_service::testing::e2e
