/*
 * Exercises the fake inference server through real HTTP requests, so that transport, scripting,
 * logging and built-in answers are checked together. The parameterized tests run over both TCP and
 * a Unix-domain socket, a second fixture checks the computed answers with small chunk and vector
 * sizes, and the last two tests cover the control routes and the standalone program. Each test has
 * its own temporary service root, which keeps records, sockets and logs apart.
 */
#include "tests/fakes/fake_inference_server.h"

#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace ai_service::testing {
namespace {

using ai_service_common::record::dump_compact;
using ai_service_common::record::parse_json;

Json read_json_file(const std::filesystem::path& path) { return parse_json(ai_service::testing::read_file(path)); }

// Follows the server's own transport, so one test body serves both. The server must already be
// listening, since the TCP port is read from it here.
std::unique_ptr<httplib::Client> client_for(const FakeInferenceServer& server) {
  if (server.is_unix_socket()) {
    // With AF_UNIX the client takes the host argument as a socket path; the 80 does not select
    // where it connects. The family must be set before the first request.
    auto client = std::make_unique<httplib::Client>(server.options().socket_path->string(), 80);
    client->set_address_family(AF_UNIX);
    return client;
  }
  return std::make_unique<httplib::Client>(server.options().host, server.port());
}

// The result converts to false when no response arrived, and `->` may be used only when one did.
httplib::Result post_json(httplib::Client& client, const std::string& path, const Json& body) {
  return client.Post(path.c_str(), dump_compact(body), "application/json");
}

// The parameter is true for a Unix-domain socket and false for TCP.
class FakeInferenceServerTest : public ::testing::TestWithParam<bool> {
 protected:
  FakeServerOptions options(const std::string& name = "embedding-server") {
    FakeServerOptions options;
    options.name = name;
    options.root = dir_.path();
    options.version = "9.9.9";
    if (GetParam()) options.socket_path = dir_ / "run" / "emb";
    return options;
  }
  // Belongs to the fixture, so it outlives the servers that the test bodies create in it.
  TempDir dir_;
};

TEST_P(FakeInferenceServerTest, PublishesItsRuntimeRecordAndAnswersVersion) {
  FakeServerOptions opts = options();
  // A fixed value shows that the option is written to the record in place of the test process's
  // own pid.
  opts.pid = 4242;
  FakeInferenceServer server(opts);
  // The file is read straight after construction, so this also checks that the constructor
  // publishes before it returns.
  const Json record = read_json_file(dir_ / "runtime" / "embedding-server-runtime.json");
  EXPECT_EQ(record, server.runtime_record());
  EXPECT_EQ(record["pid"], 4242);
  EXPECT_EQ(record["version"], "9.9.9");
  if (GetParam()) {
    EXPECT_EQ(record["socket_type"], "domain");
    EXPECT_TRUE(record["ip_config"].is_null());
    EXPECT_EQ(record["domain_config"]["socket_path"], (dir_ / "run" / "emb").string());
  } else {
    EXPECT_EQ(record["socket_type"], "ip");
    EXPECT_EQ(record["ip_config"], Json({{"host", "127.0.0.1"}, {"port", server.port()}}));
    EXPECT_TRUE(record["domain_config"].is_null());
  }

  auto client = client_for(server);
  auto reply = client->Get("/version");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  // Compares the raw text, so the order of the members matters as well: the three envelope members
  // come first, then the route's own.
  EXPECT_EQ(reply->body, R"({"status":"success","message":"","error_code":0,"version":"9.9.9"})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/version");
}

// Takes one route through each source of replies: two queued replies, the built-in one when the
// queue is empty, a default, and the built-in one again after a reset.
TEST_P(FakeInferenceServerTest, ScriptedRepliesComeInOrderThenTheDefaultThenTheBuiltIn) {
  FakeInferenceServer server(options("ocr-server"));
  // The second reply is deliberately not JSON, to show that a scripted body and its content type
  // reach the client as given.
  server.script("POST", "/task",
                {FakeReply::error_envelope(500, "model not loaded", 1006), FakeReply::text("<html>oops</html>", 502)});
  auto client = client_for(server);
  const Json body = {{"files", {"/a.png"}}};

  auto first = post_json(*client, "/task", body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(first->body, R"({"status":"error","message":"model not loaded","error_code":1006})");
  auto second = post_json(*client, "/task", body);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 502);
  EXPECT_EQ(second->body, "<html>oops</html>");
  EXPECT_EQ(second->get_header_value("Content-Type"), "text/plain");
  auto built_in = post_json(*client, "/task", body);
  ASSERT_TRUE(built_in);
  EXPECT_EQ(parse_json(built_in->body)["data"],
            Json({{"results", {{"/a.png", "ocr-server result for /a.png"}}}, {"failed_files", Json::array()}}));

  server.set_default("POST", "/task", FakeReply::error_envelope(400, "bad", 1010));
  // Asked twice because a default, unlike a queued reply, is not used up.
  EXPECT_EQ(post_json(*client, "/task", body)->status, 400);
  EXPECT_EQ(post_json(*client, "/task", body)->status, 400);
  server.reset_script();
  EXPECT_EQ(post_json(*client, "/task", body)->status, 200);

  const auto logged = server.requests_to("/task");
  // Two scripted, one built-in, two default and one after the reset make six; the reset did not
  // clear the log.
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_EQ(logged[0].json(), body);
}

// Covers two failures that a client meets without getting a response: a connection closed on it
// and a reply later than its read timeout.
TEST_P(FakeInferenceServerTest, ClosedConnectionAndSlowReplyAreSeenByTheClient) {
  FakeInferenceServer server(options());
  server.script("POST", "/acquire_resource", {FakeReply::closed_connection(), FakeReply::success().delayed(0.2)});
  auto client = client_for(server);

  auto broken = post_json(*client, "/acquire_resource", {{"request_type", "embedding"}});
  EXPECT_FALSE(broken);

  // The timeout is 0 seconds plus 50,000 microseconds, so 50 ms against a reply delayed by 200 ms.
  client->set_read_timeout(0, 50'000);
  auto timed_out = post_json(*client, "/acquire_resource", {{"request_type", "embedding"}});
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), httplib::Error::Read);
  // Both requests are logged although neither was answered in the client's eyes.
  EXPECT_EQ(server.requests_to("/acquire_resource").size(), 2u);
}

// The 60-second delay is far beyond the 5-second limit, so the test passes only if stop()
// interrupts the waiting reply.
TEST_P(FakeInferenceServerTest, StopCutsASlowReplyShort) {
  auto server = std::make_unique<FakeInferenceServer>(options());
  server->set_default("GET", "/version", FakeReply::success().delayed(60));
  // The request blocks until its reply or the stop, so it needs a thread of its own.
  std::thread caller([&] { client_for(*server)->Get("/version"); });
  // Makes sure that the request has arrived before stop() is called; otherwise there might be no
  // delayed reply to cut short.
  ASSERT_TRUE(server->wait_for_requests(1, 5));
  const auto started = std::chrono::steady_clock::now();
  server->stop();
  // The thread uses `*server`, so it has to end before the server is destroyed. Joining inside the
  // timed span also checks that the client was released.
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Bool() supplies false and true, which become the "Tcp" and "UnixSocket" suffixes of the test
// names.
INSTANTIATE_TEST_SUITE_P(TcpAndUnixSocket, FakeInferenceServerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UnixSocket" : "Tcp"; });

// The members depend on each other in declaration order: the server needs the folder and the
// client needs the running server. Destruction goes the other way, so the folder outlasts the
// server.
class FakeEmbeddingAnswersTest : public ::testing::Test {
 protected:
  FakeEmbeddingAnswersTest() : server_([this] {
      FakeServerOptions options;
      options.root = dir_.path();
      // Small sizes let a three-word text spill into a second chunk and keep the vectors short.
      options.chunk_tokens = 2;
      options.embedding_dimension = 3;
      return options;
    }()),
    client_(client_for(server_)) {}

  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value;
  // the null return then avoids reading a response that never came.
  Json post(const std::string& path, const Json& body, int expected_status = 200) {
    auto reply = post_json(*client_, path, body);
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, expected_status) << reply->body;
    return parse_json(reply->body);
  }

  TempDir dir_;
  FakeInferenceServer server_;
  std::unique_ptr<httplib::Client> client_;
};

// Shows that an empty text has no tokens and that blanks around a word add none.
TEST_F(FakeEmbeddingAnswersTest, TokenLengthCountsWords) {
  const Json reply = post("/token_length", {{"texts", {"one two three", "", "  x  "}}});
  EXPECT_EQ(reply, Json({{"status", "success"}, {"message", ""}, {"error_code", 0}, {"tokens_length", {3, 0, 1}}}));
}

// "é" and "ö" take two bytes each, so "héllo wörld" is 13 bytes but 11 code points. The blank is
// at 11 and "again" runs from 12 to 17; byte offsets would give 14 to 19. The blank text keeps its
// place in the result as an empty array.
TEST_F(FakeEmbeddingAnswersTest, ChunksCarryCodePointOffsets) {
  const Json reply = post("/chunk_texts", {{"texts", {"héllo wörld again", "   "}}});
  const Json expected = Json::array(
      {Json::array({{{"text", "héllo wörld"}, {"start_index", 0}, {"end_index", 11}, {"token_count", 2}},
                    {{"text", "again"}, {"start_index", 12}, {"end_index", 17}, {"token_count", 1}}}),
       Json::array()});
  EXPECT_EQ(reply["text_chunks"], expected);
}

// "abc" is sent in two separate requests and in different company, so equal vectors show that
// neither the call nor the other texts influence the result.
TEST_F(FakeEmbeddingAnswersTest, EmbeddingsAreDeterministicVectorsOfTheConfiguredLength) {
  const Json first = post("/embeddings", {{"texts", {"abc", "de"}}});
  const Json again = post("/embeddings", {{"texts", {"abc"}}});
  ASSERT_EQ(first["embeddings"].size(), 2u);
  EXPECT_EQ(first["embeddings"][0].size(), 3u);
  // The first element is the number of code points, 3 for "abc".
  EXPECT_EQ(first["embeddings"][0][0], 3.0);
  EXPECT_EQ(first["embeddings"][0], again["embeddings"][0]);
  EXPECT_NE(first["embeddings"][0], first["embeddings"][1]);
}

TEST_F(FakeEmbeddingAnswersTest, MalformedBodiesAreRefusedWith422AndUnknownRoutesWith404) {
  // The body is valid JSON but has "text" in place of "texts", and the error has to name the
  // member that was expected.
  EXPECT_EQ(post("/embeddings", {{"text", {"a"}}}, 422)["detail"][0]["loc"], Json({"body", "texts"}));
  // Sent directly, since the helpers serialize a Json value and so cannot produce a broken body.
  auto not_json = client_->Post("/token_length", "{", "application/json");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 422);
  EXPECT_EQ(post("/no_such_route", Json::object(), 404), Json({{"detail", "Not Found"}}));
}

// Scripts the server over HTTP, as a test in another process would, and compares the log route
// with the log file.
TEST(FakeInferenceServerControlTest, ScriptsAndLogsThroughTheControlRoutes) {
  TempDir dir;
  FakeServerOptions options;
  options.root = dir.path();
  options.request_log_file = dir / "requests.jsonl";
  FakeInferenceServer server(options);
  auto client = client_for(server);

  // One queued 503 reply followed by a default whose body is not JSON.
  const Json script = Json::array(
      {{{"method", "POST"},
        {"path", "/embeddings"},
        {"replies", {{{"status", 503}, {"json", {{"status", "error"}, {"message", "busy"}, {"error_code", 3000}}}}}},
        {"default", {{"status", 200}, {"text", "not json"}, {"delay", 0.01}}}}});
  ASSERT_EQ(post_json(*client, "/_fake/script", script)->status, 200);
  // This script has no "method" and is refused; the replies below show that the earlier script
  // still holds.
  EXPECT_EQ(post_json(*client, "/_fake/script", {{"path", "/x"}})->status, 400);

  EXPECT_EQ(post_json(*client, "/embeddings", {{"texts", {"a"}}})->status, 503);
  auto fallback = post_json(*client, "/embeddings", {{"texts", {"a"}}});
  EXPECT_EQ(fallback->body, "not json");

  const Json logged = parse_json(client->Get("/_fake/requests")->body);
  // Only the two embedding requests count: the script posts and this log query went to control
  // routes, which are not logged.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], Json({{"method", "POST"}, {"path", "/embeddings"}, {"body", R"({"texts":["a"]})"}}));

  // The server is still running here, so the entry must already have been written out to the file.
  std::ifstream lines(dir / "requests.jsonl");
  std::string first_line;
  std::getline(lines, first_line);
  EXPECT_EQ(parse_json(first_line), logged[0]);

  // Clears the log held in memory, which is why requests() is empty afterwards.
  EXPECT_EQ(client->Delete("/_fake/requests")->status, 200);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(client->Post("/_fake/reset")->status, 200);
  EXPECT_EQ(post_json(*client, "/embeddings", {{"texts", {"a"}}})->status, 200);
}

// Runs the built binary as a separate process, from its command line and script file to its exit
// status.
TEST(FakeInferenceServerProgramTest, RunsAsAProgramUntilTerminated) {
  TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before the program starts.
  std::ofstream(dir / "script.json") << R"({"method": "GET", "path": "/version",
      "replies": [{"status": 500, "json": {"status": "error", "message": "starting", "error_code": 1006}}]})";
  FakeProgram program(std::filesystem::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
                      {"--name", "ocr-server", "--root", dir.path().string(), "--socket", (dir / "ocr").string(),
                       "--version", "2.0", "--script", (dir / "script.json").string()});
  EXPECT_EQ(program.address(), (dir / "ocr").string());
  const Json record = read_json_file(dir / "runtime" / "ocr-server-runtime.json");
  // No pid is passed on the command line, so the record must carry the program's own.
  EXPECT_EQ(record["pid"], program.pid());
  EXPECT_EQ(record["version"], "2.0");

  httplib::Client client((dir / "ocr").string(), 80);
  client.set_address_family(AF_UNIX);
  // The script holds a single reply: the first request gets the 500, and the second gets the
  // built-in answer with the version from the command line.
  EXPECT_EQ(client.Get("/version")->status, 500);
  EXPECT_EQ(parse_json(client.Get("/version")->body)["version"], "2.0");
  EXPECT_EQ(parse_json(client.Get("/_fake/requests")->body).size(), 2u);

  const int status = program.terminate();
  // A normal exit with status 0 shows that the program caught the signal and ran its shutdown,
  // rather than being killed by it.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The socket file goes away with the stop, unlike the runtime record.
  EXPECT_FALSE(std::filesystem::exists(dir / "ocr"));
}

}  // namespace
}  // namespace ai_service::testing
