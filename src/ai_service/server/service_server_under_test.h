// Test support for the route tests of AiServiceServer: the real server, built on the test
// program's service folders and serving on its Unix-domain socket from a thread, with the
// inference clients of its routes waiting on a clock that does not sleep, so that a peer that
// never answers costs its attempts but no time.
//
//   ServiceServerUnderTest service;                 // listening when constructed
//   auto res = service.client().Post("/translate", body, "application/json");
//   EXPECT_EQ(service.clock().sleeps().size(), 9u);  // ten attempts, nine waits
//
// Peers are fake inference servers (tests/fakes) publishing their records under
// service_folders().root, the service root of the test program (peer_options()). Clear the
// records of earlier tests (fresh_service_root()) before starting the fakes of a test.
//
// Thread safety: construct and destroy on the test's thread; client() from any thread.
// Lifetime: the destructor stops the server and waits for its thread.
#pragma once

#include "ai_service/server/ai_service_server.h"
#include "ai_service_common/server_registry/socket_path.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace ai_service::testing {

// The Content-Type of the JSON bodies that route tests post.
inline constexpr const char* kJson = "application/json";

// The options of a fake inference server of type `name` whose runtime record the service
// under test finds.
inline FakeServerOptions peer_options(const std::string& name) {
  FakeServerOptions options;
  options.name = name;
  options.root = service_folders().root;
  return options;
}

class ServiceServerUnderTest {
 public:
  ServiceServerUnderTest() {
    EXPECT_TRUE(use_private_runtime_dir());
    // No listen configuration: the service's default, its Unix-domain socket.
    std::filesystem::remove_all(service_folders().root / "config" / "ai-server-config.json");
    server_ = std::make_unique<server::AiServiceServer>(socket_request_wrapper::ClientEnvironment{&clock_, nullptr});
    running_ = std::async(std::launch::async, [this] { return server_->run(); });
    // The server binds just after writing its runtime record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client().Get("/version")) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the service did not start listening";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  ~ServiceServerUnderTest() {
    server_->stop();
    if (running_.valid()) running_.wait();
  }

  ServiceServerUnderTest(const ServiceServerUnderTest&) = delete;
  ServiceServerUnderTest& operator=(const ServiceServerUnderTest&) = delete;

  // A new client on the service's socket; 10 s to connect, read and write.
  httplib::Client client() const {
    httplib::Client client(ai_service_common::server_registry::get_server_socket_path("ai-server").string());
    client.set_address_family(AF_UNIX);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    client.set_write_timeout(10);
    return client;
  }

  server::AiServiceServer& server() { return *server_; }
  // The clock on which the routes' inference clients wait.
  FakeClock& clock() { return clock_; }

 private:
  FakeClock clock_;
  std::unique_ptr<server::AiServiceServer> server_;
  std::future<ai_service_server_base::server::RunOutcome> running_;
};

}  // namespace ai_service::testing
