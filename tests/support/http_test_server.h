// An in-process HTTP server for route tests: serves an HttpApplication on a real socket
// (a free loopback TCP port, or a Unix-domain socket in its own temporary folder) on a
// background thread with 8 workers, and hands out cpp-httplib clients for that address.
//
//   HttpApplication app;
//   app.add_route(...);
//   TestHttpServer server(app, TestHttpServer::Transport::kUnixSocket);
//   auto res = server.client().Get("/version");
//
// Thread safety: client() may be called from any thread. Lifetime: the application must
// outlive the server; the destructor stops serving and waits for the requests in progress.
#pragma once

#include "ai_service_server_base/server/http_application.h"
#include "ai_service_server_base/server/http_server.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>

#include <optional>
#include <thread>

namespace ai_service::testing {

class TestHttpServer {
 public:
  enum class Transport { kTcp, kUnixSocket };
  static constexpr std::size_t kWorkerThreads = 8;

  // Serving when the constructor returns (it has answered one request of its own). Throws
  // std::system_error when the socket cannot be bound.
  explicit TestHttpServer(const ai_service_server_base::server::HttpApplication& app,
                          Transport transport = Transport::kTcp);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // A new client for the server's address: no keep-alive, 10 s to connect, read and write.
  httplib::Client client() const;

  const ai_service_server_base::server::ListenAddress& address() const noexcept { return address_; }

 private:
  std::optional<TempDir> socket_dir_;
  ai_service_server_base::server::ListenAddress address_;
  ai_service_server_base::server::HttpServer server_;
  std::thread thread_;
};

}  // namespace ai_service::testing
