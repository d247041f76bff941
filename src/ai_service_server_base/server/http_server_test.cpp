#include "ai_service_server_base/server/http_server.h"

#include "tests/support/http_test_server.h"
#include "tests/support/raw_connection.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace ai_service_server_base::server {
namespace {

using ai_service::testing::TempDir;
using ai_service::testing::TestHttpServer;
using ai_service_common::record::Json;

// A record that takes any JSON object as the body.
struct AnyBody {
  static constexpr std::string_view record_name = "AnyBody";
  Json text;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text);
  }
};

// POST /size answers the length of the posted "text"; POST /hold takes no body; GET /listing
// answers a fixed document.
class SizedApp {
 public:
  SizedApp() {
    app.add_route(HttpMethod::kPost, "/hold", [] { return json_reply(200, std::string("held")); });
    app.add_route(HttpMethod::kPost, "/size", [this](Body<AnyBody> body) {
      ++calls;
      return json_reply(200, body->text.get<std::string>().size());
    });
    app.add_route(HttpMethod::kGet, "/listing", [] { return json_reply(200, std::string(1000, 'x')); });
  }
  HttpApplication app;
  std::atomic<int> calls = 0;
};

class HttpServerRequestTest : public ::testing::Test {
 protected:
  SizedApp sized;
  TestHttpServer server{sized.app};
};

// The reply is the server's own refusal {"detail": detail} under `status`.
void expect_detail(const httplib::Result& res, int status, const std::string& detail) {
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, status);
  EXPECT_EQ(Json::parse(res->body), (Json{{"detail", detail}}));
}

void expect_bind_error(const ListenAddress& address, std::errc expected, const std::string& text) {
  HttpApplication app;
  HttpServer server(app);
  try {
    server.bind(address);
    ADD_FAILURE() << "bound " << describe(address);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(expected)) << e.what();
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

TEST(HttpServerTest, APortInUseIsRefusedWithTheAddressInTheError) {
  HttpApplication app;
  HttpServer first(app);
  first.bind(TcpAddress{"127.0.0.1", 0});
  expect_bind_error(TcpAddress{"127.0.0.1", first.port()}, std::errc::address_in_use,
                    "127.0.0.1:" + std::to_string(first.port()));
}

TEST(HttpServerTest, APortOutsideTheTcpRangeIsRefusedNotWrapped) {
  for (const int port : {65536, 70000, -1}) {
    expect_bind_error(TcpAddress{"127.0.0.1", port}, std::errc::invalid_argument, "0 to 65535");
  }
}

TEST(HttpServerTest, AUnixSocketPathThatIsTakenOrTooLongIsRefused) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  expect_bind_error(UnixSocketAddress{dir / "file"}, std::errc::address_in_use, (dir / "file").string());
  expect_bind_error(UnixSocketAddress{dir / std::string(120, 's')}, std::errc::filename_too_long, "bytes");
  expect_bind_error(UnixSocketAddress{dir / "missing" / "sock"}, std::errc::no_such_file_or_directory, "sock");
}

TEST(HttpServerTest, AnUnknownHostIsAnOperatingSystemError) {
  HttpApplication app;
  HttpServer server(app);
  EXPECT_THROW(server.bind(TcpAddress{"no-such-host.invalid", 0}), std::system_error);
}

TEST(HttpServerTest, ServesOnAUnixSocketAndRemovesItsSocketFileWhenItStops) {
  TempDir dir;
  HttpApplication app;
  app.add_route(HttpMethod::kGet, "/ping", [] { return json_reply(200, std::string("pong")); });
  HttpServer server(app);
  const auto path = dir / "s.sock";
  server.bind(UnixSocketAddress{path});
  EXPECT_EQ(server.port(), 0);
  std::thread serving([&] { server.serve(); });
  httplib::Client client(path.string());
  client.set_address_family(AF_UNIX);
  auto res = client.Get("/ping");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("pong")");
  server.stop();
  serving.join();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST(HttpServerTest, StopBeforeServeMakesServeReturnAtOnce) {
  HttpApplication app;
  HttpServer server(app);
  server.bind(TcpAddress{"127.0.0.1", 0});
  server.stop();
  server.serve();
  // The port is free again.
  HttpServer next(app);
  EXPECT_NO_THROW(next.bind(TcpAddress{"127.0.0.1", server.port()}));
}

TEST_F(HttpServerRequestTest, ABodyBeyondTheCapIsRefusedUnread) {
  auto client = server.client();
  // Reading a body at the cap takes seconds under the sanitizers on a busy machine: the
  // client's default 5 s read time-out would fail the test, not the server.
  client.set_read_timeout(120, 0);
  const std::string prefix = R"({"text":")";
  const std::string suffix = R"("})";
  std::string body = prefix + std::string(HttpServer::kMaxRequestBodyBytes - prefix.size() - suffix.size(), 'a') + suffix;
  auto res = client.Post("/size", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  body.insert(prefix.size(), "a");
  expect_detail(client.Post("/size", body, "application/json"), 413, "Request Entity Too Large");
  EXPECT_EQ(sized.calls, 1);
}

TEST_F(HttpServerRequestTest, BodiesInAContentCodingOrWithoutALengthAreRefused) {
  // One connection throughout: a refusal leaves it ready for the next request.
  auto client = server.client();
  client.set_keep_alive(true);
  for (const char* coding : {"gzip", "deflate", "br", "x-unknown"}) {
    SCOPED_TRACE(coding);
    auto res = client.Post("/size", {{"Content-Encoding", coding}}, R"({"text":"abc"})", "application/json");
    expect_detail(res, 415, "Unsupported Media Type");
    EXPECT_EQ(res->get_header_value("Accept-Encoding"), "identity");
  }
  auto res = client.Post("/size", {{"Content-Encoding", "Identity"}}, R"({"text":"abc"})", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "3");

  // Chunked: the length is known only once the whole body is read. It is refused before
  // the body is read, on a connection of its own (the rest of the body is never read).
  auto chunked = server.client();
  chunked.set_keep_alive(true);
  const auto write_all = [](std::size_t, httplib::DataSink& sink) {
    sink.write(R"({"text":"abc"})", 14);
    sink.done();
    return true;
  };
  expect_detail(chunked.Post("/size", write_all, "application/json"), 411, "Length Required");
  EXPECT_EQ(sized.calls, 1);
}

TEST_F(HttpServerRequestTest, ARequestWithoutLengthOrChunkingHasAnEmptyBody) {
  // As a bodiless POST from many clients comes: no Content-Length at all. It is answered at
  // once, and the connection stays in step for the request that follows it.
  auto connection = ai_service::testing::RawConnection::tcp(std::get<TcpAddress>(server.address()).port);
  ASSERT_TRUE(connection.send(
      "POST /hold HTTP/1.1\r\nHost: localhost\r\n\r\nGET /listing HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const std::string replies = connection.receive_until(std::string(1000, 'x'), std::chrono::seconds(5));
  EXPECT_EQ(replies.rfind("HTTP/1.1 200 OK", 0), 0u) << replies;
  EXPECT_NE(replies.find("\"held\""), std::string::npos) << replies;
  EXPECT_NE(replies.find(std::string(1000, 'x')), std::string::npos) << replies;
}

TEST_F(HttpServerRequestTest, RangesAreIgnoredAndEveryReplyIsWhole) {
  auto client = server.client();
  std::string many = "bytes=0-9";
  for (int i = 1; i < 400; ++i) many += ",0-" + std::to_string(i);
  for (const std::string& range : {std::string("bytes=0-1"), std::string("bytes=-5"), many}) {
    SCOPED_TRACE(range.substr(0, 20));
    auto res = client.Get("/listing", {{"Range", range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, '"' + std::string(1000, 'x') + '"');
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(res->has_header("Content-Range"));
  }
}

// The local request guard as each kind of listener applies it, before the application: the
// Host rule on loopback TCP only, the Origin and Content-Type rules everywhere; 501 for a
// method HTTP does not define.
TEST(HttpServerGuardTest, EachListenerAppliesItsRules) {
  SizedApp sized;
  TestHttpServer tcp(sized.app, TestHttpServer::Transport::kTcp);
  TestHttpServer unix_socket(sized.app, TestHttpServer::Transport::kUnixSocket);
  const auto exchange = [](const TestHttpServer& server, const std::string& request) {
    auto connection = std::holds_alternative<TcpAddress>(server.address())
                          ? ai_service::testing::RawConnection::tcp(std::get<TcpAddress>(server.address()).port)
                          : ai_service::testing::RawConnection::unix_socket(std::get<UnixSocketAddress>(server.address()).path);
    connection.send(request);
    const std::string reply = connection.receive_until("\r\n\r\n", std::chrono::seconds(5));
    return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0;
  };
  const std::string body = R"({"text":"abc"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const struct {
    const char* name;
    std::string request;
    int tcp;
    int unix_socket;
  } cases[] = {
      {"loopback Host", "GET /listing HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 200, 200},
      {"foreign Host", "GET /listing HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 403, 200},
      {"no Host", "GET /listing HTTP/1.1\r\n\r\n", 400, 200},
      {"foreign Origin", "GET /listing HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n", 403, 403},
      {"text/plain body", "POST /size HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n" + length, 415, 415},
      {"text/plain, no body read", "POST /hold HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n\r\n", 200, 200},
      {"JSON body", "POST /size HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + length, 200, 200},
      {"unknown method", "BREW /listing HTTP/1.1\r\nHost: localhost\r\n\r\n", 501, 501},
      {"known method, not served", "PATCH /listing HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, 405},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(tcp, c.request), c.tcp) << c.name;
    EXPECT_EQ(exchange(unix_socket, c.request), c.unix_socket) << c.name;
  }
  EXPECT_EQ(sized.calls, 2);
}

}  // namespace
}  // namespace ai_service_server_base::server
