#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service::testing {

using ai_service_server_base::server::TcpAddress;
using ai_service_server_base::server::UnixSocketAddress;

TestHttpServer::TestHttpServer(const ai_service_server_base::server::HttpApplication& app, Transport transport)
    : server_(app, kWorkerThreads) {
  if (transport == Transport::kUnixSocket) {
    socket_dir_.emplace();
    address_ = UnixSocketAddress{*socket_dir_ / "http.sock"};
    server_.bind(address_);
  } else {
    server_.bind(TcpAddress{"127.0.0.1", 0});
    address_ = TcpAddress{"127.0.0.1", server_.port()};
  }
  thread_ = std::thread([this] {
    try {
      server_.serve();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "test server stopped serving: " << e.what();
    }
  });
  // The client library builds its parsers (function-local statics) at the first request.
  // Made here, on the test's thread, they exist before any test sends from several threads,
  // where ThreadSanitizer could not see the library's own guard and would report a race.
  // "OPTIONS *" matches no route, so no handler runs.
  client().Options("*");
}

TestHttpServer::~TestHttpServer() {
  server_.stop();
  thread_.join();
}

httplib::Client TestHttpServer::client() const {
  auto make = [this]() -> httplib::Client {
    if (const auto* tcp = std::get_if<TcpAddress>(&address_)) return httplib::Client(tcp->host, tcp->port);
    httplib::Client client(std::get<UnixSocketAddress>(address_).path.string());
    client.set_address_family(AF_UNIX);
    return client;
  };
  httplib::Client client = make();
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  client.set_write_timeout(10);
  return client;
}

}  // namespace ai_service::testing

// cpp-httplib comes as a shared library built without ThreadSanitizer: the synchronisation
// inside it (its function-local statics, for one) is invisible to the sanitizer, which then
// reports the library's own memory accesses as races. Its accesses are left out; ours stay
// checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
