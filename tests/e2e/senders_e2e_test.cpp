// The built service delivering to each frontend's receiver: a queued file whose round fails
// reaches the receiver as its failure report. The receivers are fakes in this process; the
// embedding server the scheduler holds at each round is a fake too.

#include "ai_service/utils/sender/ondrel_index_data_sender.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/fakes/fake_rovozo_store.h"
#include "tests/fakes/fake_tessel_receiver.h"
#include "tests/fakes/test_certificates.h"
#include "tests/support/file_text.h"
#include "tests/support/private_run_folder.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;

// Starts the built service under each frontend in turn, queues one file and checks that its
// failure report arrives in the form that receiver expects: a framed TCP message, a collection
// upsert, a form lookup followed by a node post, or a post on a Unix socket. A test puts its fake
// receiver up first, since start_and_queue returns with the file already accepted, then polls the
// fake through wait_until and reads what it recorded. The service and the embedding fake share the
// fixture's temporary folder.
constexpr double kReportWaitSeconds = 90;

class SendersE2eTest : public ::testing::Test {
 protected:
  // The embedding fake is up before a test body runs, with its root under the same folder that the
  // service is later started on.
  SendersE2eTest() {
    FakeServerOptions options;
    options.name = "embedding-server";
    options.root = dir_ / "root";
    embedding_ = std::make_unique<FakeInferenceServer>(options);
  }

  // Starts the service under `frontend` with a one-second schedule and queues one file.
  void start_and_queue(const std::string& frontend, const Json& file, std::vector<std::string> extra = {}) {
    port_ = free_loopback_port();
    auto args = loopback_service_args(dir_.path(), frontend, port_,
                                      {"--wait_inference_server_ready", "false", "--schedule_interval", "1"});
    // Each test's own arguments, such as its receiver's port, follow the common ones.
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work_dir());
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
    const auto res = client.Post("/file-indexing", Json{{"files", Json::array({file})}}.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
  }

  // Handed to ServiceProcess as its folder; the Quorva test writes a .env here before the start.
  fs::path work_dir() const { return dir_ / "service"; }

  // Without an orla_id the field is sent as JSON null, not left out.
  static Json file(const std::string& uuid, const std::string& uuid_type, const Json& orla_id = nullptr) {
    return {{"uuid", uuid}, {"uuid_type", uuid_type}, {"orla_id", orla_id}, {"tasks", {"document_text"}}};
  }

  // Waits until `arrived` holds, failing with the service's output when it never does.
  template <class F>
  void wait_until(F arrived) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReportWaitSeconds);
    while (!arrived()) {
      // A service that has exited can deliver nothing, so this fails at once instead of after the
      // full 90 s.
      ASSERT_FALSE(service_->wait_exit(0)) << service_->output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << service_->output();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The one failure report of the file: no contents, a failed status.
  static void expect_failure_report(const Json& report, const std::string& permanent_id) {
    // Checked first because the lines below index element 0, which must exist.
    ASSERT_EQ(report["files"].size(), 1u) << report;
    EXPECT_EQ(report["files"][0]["permanent_id"], permanent_id);
    EXPECT_EQ(report["files"][0]["content_list"], Json::array());
    EXPECT_EQ(report["files"][0]["file_task_type"], "document_text");
    // Only a non-zero status is asked for; the exact failure code is left open.
    EXPECT_NE(report["files"][0]["status"], 0) << report;
  }

  // Members are destroyed in reverse order: the service first, then the embedding fake, and the
  // folder they both use last.
  TempDir dir_;
  std::unique_ptr<FakeInferenceServer> embedding_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(SendersE2eTest, FailureReportReachesTheFileServerOverTcp) {
  FakeTesselReceiver receiver;
  start_and_queue("Tessel", file("/data/t.pdf", "path"),
                  {"--database_host", "127.0.0.1", "--database_port", std::to_string(receiver.port())});
  wait_until([&] { return !receiver.received().empty(); });
  const std::string frame = receiver.received()[0];
  // The first 8 bytes come before the JSON and are cut off; a frame of 8 bytes or fewer would have
  // no JSON left to parse.
  ASSERT_GT(frame.size(), 8u);
  const Json request = Json::parse(frame.substr(8));
  EXPECT_EQ(request["type"], "ai_content_parse_upsert");
  expect_failure_report(request["data"], "/data/t.pdf");
}

TEST_F(SendersE2eTest, FailureReportReachesTheRovozoCollection) {
  FakeRovozoStore store;
  start_and_queue("Rovozo", file("/data/r.pdf", "path"),
                  {"--database_host", "127.0.0.1", "--database_port", std::to_string(store.port())});
  wait_until([&] { return !store.peer().requests_to("/collections/test_collection/points").empty(); });
  // A report has no contents: the collection is made and an empty upsert written.
  EXPECT_TRUE(store.has_collection("test_collection"));
  EXPECT_EQ(store.peer().requests_to("/collections/test_collection/points")[0].body, R"({"points":[]})");
  // No points are deleted for a failed file.
  EXPECT_TRUE(store.peer().requests_to("/collections/test_collection/points/delete").empty());
}

TEST_F(SendersE2eTest, FailureReportReachesTheDesktopClientOnQuorvaApiPort) {
  TestCertificateAuthority ca;
  const auto credentials = ca.issue_for_loopback();
  fs::create_directories(work_dir());
  ca.write_pem(dir_ / "ca.pem");
  write_file(work_dir() / ".env", "QUORVA_CA_FILE=" + (dir_ / "ca.pem").string() + "\n");
  // The peer holds a pointer to the credentials, so they are declared before it and outlive it.
  // The port is fixed because the service is started without an argument that names it.
  FakeHttpPeer desktop({.port = 7894, .tls = &credentials});
  desktop.set_default("POST", "/file",
                      FakeReply::json({{"success", true}, {"data", {{"nimbar_path", "/volume1/q.pdf"}, {"sync_id", 42}}}}));
  desktop.set_default("POST", "/node", FakeReply::json({{"success", true}}));

  start_and_queue("Quorva", file("q-1", "quorva_uuid", "orla-1"));
  wait_until([&] { return !desktop.requests_to("/node").empty(); });
  const auto requests = desktop.requests();
  // Two requests at least: the lookup of the file, then the report, which carries the lookup's
  // sync_id 42 as indexed_sync_id.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/file");
  // The uuid q-1 is looked up as id:q-1, with the colon percent-encoded as %3A.
  EXPECT_EQ(requests[0].body, "api=KEST.Quorva.Files&method=get&version=1&path=id%3Aq-1&orla_id=orla-1");
  const auto node = desktop.requests_to("/node")[0];
  const Json body = Json::parse(node.body);
  EXPECT_EQ(body["orla_id"], "orla-1");
  expect_failure_report(body, "q-1");
  EXPECT_EQ(body["files"][0]["indexed_sync_id"], 42);
}

TEST_F(SendersE2eTest, FailureReportReachesTheDaemonOnOndrelDaemonSocket) {
  // The daemon's fixed socket, in a /run of this test's own.
  PrivateRunFolder run_folder;
  if (run_folder.failure()) GTEST_SKIP() << "no private mount namespace: " << *run_folder.failure();
  const fs::path socket = utils::sender::OndrelIndexDataSender::kUnixSocketPath;
  fs::create_directories(socket.parent_path());
  {
    // The inner scope ends the daemon before the private /run goes.
    FakeHttpPeer daemon({.socket_path = socket});
    daemon.set_default("POST", "/v1/embeddings/save", FakeReply::json({{"ok", true}}));
    start_and_queue("Ondrel", file("/data/o.pdf", "path"));
    wait_until([&] { return !daemon.requests_to("/v1/embeddings/save").empty(); });
    const auto save = daemon.requests_to("/v1/embeddings/save")[0];
    EXPECT_EQ(save.content_type, "application/json");
    expect_failure_report(Json::parse(save.body), "/data/o.pdf");
    // Stopped here while the daemon still listens; left to the fixture, the service would outlive
    // both the daemon and the private /run.
    service_.reset();
  }
}

}  // namespace
}  // namespace ai_service::testing::e2e
