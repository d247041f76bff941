// The built service indexing a document under Quorva: the desktop client (a fake on its fixed
// port, over TLS) gives the file's path and parses it into an output folder, the service
// takes that folder into its file cache, merges the document's text through the embedding
// server (a fake) and delivers the contents back to the client.

#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/fakes/test_certificates.h"
#include "tests/support/file_text.h"
#include "tests/support/parsed_document.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;

TEST(DocumentE2eTest, AParsedDocumentIsTakenMergedAndDeliveredOnQuorvaApiPort) {
  TempDir dir;
  FakeServerOptions embedding_options;
  embedding_options.name = "embedding-server";
  embedding_options.root = dir / "root";
  FakeInferenceServer embedding(embedding_options);

  // The client's output folder: a title, a text and one image.
  const fs::path out = dir / "client" / "parsed";
  write_parsed_report(out);

  TestCertificateAuthority ca;
  const auto credentials = ca.issue_for_loopback();
  const fs::path work = dir / "service";
  fs::create_directories(work);
  ca.write_pem(dir / "ca.pem");
  write_file(work / ".env", "QUORVA_CA_FILE=" + (dir / "ca.pem").string() + "\n");
  FakeHttpPeer desktop({.port = 7894, .tls = &credentials}, [&](const RecordedRequest& request) {
    if (request.path == "/node") return FakeReply::json({{"success", true}});
    if (request.body.find("method=parse_office_file") != std::string::npos) {
      return FakeReply::json({{"success", true}, {"data", {{"output_folder", out.string()}}}});
    }
    return FakeReply::json({{"success", true}, {"data", {{"nimbar_path", "/volume1/report.docx"}, {"sync_id", 7}}}});
  });

  const int port = free_loopback_port();
  const auto args = loopback_service_args(dir.path(), "Quorva", port,
                                          {"--wait_inference_server_ready", "false", "--schedule_interval", "1"});
  ServiceProcess service(AI_SERVICE_BINARY, args, work);
  auto client = loopback_client(port, 30);
  service.wait_until_answering(client);
  const Json file = {
      {"uuid", "doc-1"}, {"uuid_type", "quorva_uuid"}, {"orla_id", "orla-1"}, {"tasks", {"document_text"}}};
  const auto res = client.Post("/file-indexing", Json{{"files", Json::array({file})}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (desktop.requests_to("/node").empty()) {
    ASSERT_FALSE(service.wait_exit(0)) << service.output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << service.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const Json body = Json::parse(desktop.requests_to("/node")[0].body);
  ASSERT_EQ(body["files"].size(), 1u) << body;
  const Json& delivered = body["files"][0];
  EXPECT_EQ(delivered["permanent_id"], "doc-1");
  EXPECT_EQ(delivered["status"], 0) << body;
  ASSERT_EQ(delivered["content_list"].size(), 1u) << body;
  const Json& content = delivered["content_list"][0];
  EXPECT_EQ(content["content"], "Quarterly report\nSales went up.");
  EXPECT_EQ(content["generator_type"], "document_text");
  EXPECT_EQ(content["extra_info"]["highlight_info"],
            Json({{"highlight_type", "document"}, {"info", Json::array({{{"page", 1}}, {{"page", 1}}})}}));
  const Json flow = content["generator_info"]["process_flow"];
  EXPECT_NE(flow.dump().find("DocumentConvertTask"), std::string::npos) << flow;
  EXPECT_NE(flow.dump().find("DocumentTextMergeTask"), std::string::npos) << flow;
  // The client's folder was moved into the file cache (and went with the round's clean-up).
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace ai_service::testing::e2e
