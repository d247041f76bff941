// A scripted HTTP peer as a program (the desktop client's HTTPS API, the Ondrel daemon): it
// listens on loopback TCP or on a Unix-domain socket, prints one line "listening <address>"
// once its script is in place, and serves until SIGTERM or SIGINT. Routes answer from the
// script (--script FILE, or POST /_fake/script) and else 404; requests are read back from
// GET /_fake/requests (fake_control_routes.h) or the request log file.
//
// With --tls-ca FILE it serves HTTPS: it makes a certificate authority of its own, writes its
// certificate to FILE (for the client to trust) and serves with a certificate it signed for
// 127.0.0.1.
#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_control_routes.h"
#include "tests/fakes/fake_main_support.h"
#include "tests/fakes/test_certificates.h"

#include <atomic>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
  using namespace ai_service::testing;
  const FakeMainOptions options(
      "fake_http_peer",
      "usage: fake_http_peer [--socket PATH | --port N] [--tls-ca FILE] [--script FILE] [--request-log FILE]\n", argc,
      argv);
  options.only({"--socket", "--port", "--tls-ca", "--script", "--request-log"});
  const StopSignals stop;
  try {
    FakePeerOptions peer_options;
    if (auto socket = options.text("--socket")) peer_options.socket_path = std::filesystem::absolute(*socket);
    peer_options.port = options.integer("--port", 0);
    if (auto log = options.text("--request-log")) peer_options.request_log_file = *log;
    std::optional<ServerCredentials> credentials;
    if (auto ca_file = options.text("--tls-ca")) {
      const TestCertificateAuthority ca;
      ca.write_pem(*ca_file);
      credentials = ca.issue_for_loopback();
      peer_options.tls = &*credentials;
    }
    std::atomic<FakeHttpPeer*> self = nullptr;
    FakeHttpPeer peer(peer_options, {}, [&self](const RecordedRequest& request) -> std::optional<FakeReply> {
      FakeHttpPeer* peer = self.load();
      if (peer == nullptr) return FakeReply::json({{"error", "starting"}}, 503);
      return answer_control_route(*peer, request);
    });
    self = &peer;
    if (auto script = options.text("--script")) {
      apply_control_script(peer, ai_service_common::record::parse_json(read_text_file(*script)));
    }
    if (peer_options.socket_path) {
      std::cout << "listening " << peer_options.socket_path->string() << std::endl;
    } else {
      std::cout << "listening 127.0.0.1:" << peer.port() << std::endl;
    }
    stop.wait();
    peer.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_http_peer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
