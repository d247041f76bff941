#include "ai_service_server_base/server/http_server.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace ai_service_server_base::server {
namespace {

using ai_service::testing::TempDir;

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

}  // namespace
}  // namespace ai_service_server_base::server
