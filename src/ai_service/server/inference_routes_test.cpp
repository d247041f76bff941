/*
 * Runs the service's relay, embedding and health routes against fake inference servers and checks
 * both ends: the reply the client gets and the calls the fake recorded. A test starts the fakes it
 * needs, scripts their replies, builds a ServiceServerUnderTest and sends requests through its
 * client. A server is found through its runtime record, so a test shows a missing server simply by
 * starting no fake. Failing calls are retried, and the waits in between are read back from the
 * service's clock.
 */
#include "ai_service/server/service_server_under_test.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::server {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::LogCapture;
using ai_service::testing::peer_options;
using ai_service::testing::ServiceServerUnderTest;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;

using ai_service::testing::kJson;

// Runs the test under another frontend; the settings are read again on both sides.
class FrontendOverride {
 public:
  // The variable is set before the reset: the reset drops the settings already read, and the next
  // read must find the new frontend. Create the object ahead of the service under test, so that it
  // also outlives it.
  explicit FrontendOverride(const std::string& frontend) {
    ::setenv("SERVICE_FRONTEND", frontend.c_str(), 1);
    ai_service_common::config::ServiceSettingsSingleton::reset_instance();
  }
  // The variable is removed, not set back to an earlier value, so what follows runs under the
  // default frontend.
  ~FrontendOverride() {
    ::unsetenv("SERVICE_FRONTEND");
    ai_service_common::config::ServiceSettingsSingleton::reset_instance();
  }
};

// Gives every test its own service root and the default task switches; the tests start their own
// fakes and service.
class InferenceRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh root has no runtime records of fakes from earlier tests, which the tests of a
    // missing server depend on.
    ai_service::testing::fresh_service_root();
    // Every switch on: the task configuration's defaults.
    fs::remove_all(ai_service::testing::service_folders().volume / "task_config.json");
  }

  // ERROR lines of the server's own log, when `log` is attached to it.
  static std::vector<std::string> errors(const LogCapture& log) { return log.messages(LogLevel::ERROR); }
};

TEST_F(InferenceRoutesTest, TranslateAndDetectPassTheTranslationServersReplyOnUnchanged) {
  FakeInferenceServer translation(peer_options("translation-server"));
  // Not a translation reply: it is passed on all the same.
  translation.script("POST", "/task", {FakeReply::json(Json{{"whatever", {1, 2}}})});
  ServiceServerUnderTest service;

  auto res = service.client().Post("/translate", R"({"texts":["hallo"],"from_code":"de"})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The bodies are compared as text, which also shows that no envelope was put around the server's
  // reply.
  EXPECT_EQ(res->body, R"({"whatever":[1,2]})");

  res = service.client().Post("/detect_language", R"({"text":"hallo"})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Nothing was scripted for /detect, so this is the fake's own default reply, passed on like the
  // scripted one.
  EXPECT_EQ(res->body, R"({"status":"success","message":"","error_code":0})");

  const auto requests = translation.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/task");
  // Only the reply goes through unchanged. The request is read into its model and written out
  // again, so fields the client left out arrive with their defaults: to_code as "en" here,
  // constraints as null below.
  EXPECT_EQ(requests[0].json(), Json::parse(R"({"texts":["hallo"],"from_code":"de","to_code":"en"})"));
  EXPECT_EQ(requests[1].path, "/detect");
  EXPECT_EQ(requests[1].json(), Json::parse(R"({"text":"hallo","constraints":null})"));
}

TEST_F(InferenceRoutesTest, BodiesThatDoNotValidateNeverReachTheServer) {
  // Only the translation server is faked. An /embeddings body that passed validation would find no
  // server and end in a 500, so the 422 is telling for that route too.
  FakeInferenceServer translation(peer_options("translation-server"));
  ServiceServerUnderTest service;
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/translate", R"({"texts":[]})"},
           {"/translate", R"({"texts":[""]})"},
           {"/detect_language", R"({"text":""})"},
           {"/embeddings", R"({"texts":["a"],"text_type":"neither"})"},
       }) {
    auto res = service.client().Post(path, body, kJson);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << path << " " << body;
    // The whole beginning of the detail list is looked for: its first entry must place the error
    // in the request body.
    EXPECT_NE(res->body.find(R"({"detail":[{"loc":["body",)"), std::string::npos) << res->body;
  }
  EXPECT_TRUE(translation.requests().empty());
}

// The error tiers of the three relay routes: an inference server's error envelope keeps its
// status, message and code (logged only from 500 up); any other failure is a 500 common error.
struct RelayCase {
  // The path on this service. It may differ from server_path: "/translate" is passed on to
  // "/task".
  std::string route;
  // Must pass validation, or the request would end in a 422 before the inference server is called.
  std::string body;
  // Names both the fake to start and the runtime record "<server>-runtime.json" expected in the
  // error message.
  std::string server;
  std::string server_path;
  std::string failure_log;  // the start of the route's log line
};

// Joins the common setup with the route under test, so each route gets a fresh service root.
class RelayErrorTest : public InferenceRoutesTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayErrorTest, ErrorEnvelopesKeepTheirStatusAndOnlyServerErrorsAreLogged) {
  const auto& param = GetParam();
  FakeInferenceServer server(peer_options(param.server));
  ServiceServerUnderTest service;
  LogCapture log("ai-service");

  // A default reply answers each attempt alike, which is needed here because all ten attempts have
  // to fail.
  server.set_default("POST", param.server_path, FakeReply::error_envelope(400, "bad language", 2000));
  auto res = service.client().Post(param.route, param.body, kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"status":"error","message":"bad language","error_code":2000})");
  // Every failure is retried: ten attempts, nine waits of 1 s.
  EXPECT_EQ(server.requests_to(param.server_path).size(), 10u);
  // This holds for /embeddings too: the acquire and the release around its encoding call succeed
  // at once and add no waits.
  EXPECT_EQ(service.clock().sleeps(), std::vector<double>(9, 1.0));
  // 400 is below 500 and so counts as the client's error, which leaves no ERROR line.
  EXPECT_TRUE(errors(log).empty());

  server.set_default("POST", param.server_path, FakeReply::error_envelope(503, "model not loaded", 1006));
  res = service.client().Post(param.route, param.body, kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"status":"error","message":"model not loaded","error_code":1006})");
  // The ten failed attempts of this request add up to one ERROR line, written when the request is
  // answered.
  ASSERT_EQ(errors(log).size(), 1u);
  // Finding the text at position 0 means that the line starts with it. What follows depends on the
  // error and is left open.
  EXPECT_EQ(errors(log)[0].rfind(param.failure_log, 0), 0u) << errors(log)[0];
  for (const auto& record : log.records()) {
    if (record.level == LogLevel::ERROR) {
      EXPECT_TRUE(record.trace.has_value());
    }
  }
}

// No fake is started, so the service finds no runtime record for the server and cannot call it at
// all.
TEST_P(RelayErrorTest, AServerWithoutARuntimeRecordIsACommonError) {
  const auto& param = GetParam();
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  auto res = service.client().Post(param.route, param.body, kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const auto body = Json::parse(res->body);
  // For "/translate" this is runtime/translation-server-runtime.json below the service root.
  const auto record_path = ai_service::testing::service_folders().root / "runtime" / (param.server + "-runtime.json");
  EXPECT_EQ(body, (Json{{"status", "error"},
                        {"message", "Server is not running or config path is not correct:" + record_path.string()},
                        {"error_code", 1000}}));
  ASSERT_EQ(errors(log).size(), 1u);
  EXPECT_EQ(errors(log)[0].rfind(param.failure_log, 0), 0u) << errors(log)[0];
}

// Each case runs through both tests above. The embeddings text ends in a period and a blank
// because that route adds the error's message after it. Test names may not contain a slash, so the
// generator drops the first character: "/translate" becomes "translate".
INSTANTIATE_TEST_SUITE_P(
    Routes, RelayErrorTest,
    ::testing::Values(RelayCase{"/translate", R"({"texts":["hallo"]})", "translation-server", "/task",
                                "Failed to send request to translation server"},
                      RelayCase{"/detect_language", R"({"text":"hallo"})", "translation-server", "/detect",
                                "Failed to send request to translation server"},
                      RelayCase{"/embeddings", R"({"texts":["hallo"]})", "embedding-server", "/embeddings",
                                "Failed to send request to embedding server. "}),
    [](const auto& info) { return info.param.route.substr(1); });

TEST_F(InferenceRoutesTest, EmbeddingsAcquireEncodeAndReleaseAroundEachRequest) {
  FakeInferenceServer embedding(peer_options("embedding-server"));
  ServiceServerUnderTest service;
  auto res = service.client().Post("/embeddings", R"({"texts":["ab","cde"],"text_type":"passage"})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto body = Json::parse(res->body);
  EXPECT_EQ(body["status"], "success");
  ASSERT_EQ(body["embeddings"].size(), 2u);
  // The fake's first number is the text's length.
  EXPECT_EQ(body["embeddings"][1][0], 3.0);

  const auto requests = embedding.requests();
  // Exactly three calls: the request takes and gives back the resource by itself, without a client
  // having held it first.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/acquire_resource");
  EXPECT_EQ(requests[0].json(), (Json{{"request_type", "embedding"}}));
  EXPECT_EQ(requests[1].path, "/embeddings");
  EXPECT_EQ(requests[1].json()["texts"], (Json{"ab", "cde"}));
  EXPECT_EQ(requests[1].json()["text_type"], "passage");
  EXPECT_EQ(requests[2].path, "/release_resource");
}

TEST_F(InferenceRoutesTest, AFailedEncodingIsStillFollowedByTheRelease) {
  FakeInferenceServer embedding(peer_options("embedding-server"));
  // A plain-text 502 is not an error envelope, so its status is not kept and the client gets a 500
  // with the common code 1000.
  embedding.set_default("POST", "/embeddings", FakeReply::text("broken", 502));
  ServiceServerUnderTest service;
  auto res = service.client().Post("/embeddings", R"({"texts":["ab"]})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(Json::parse(res->body)["error_code"], 1000);
  // One call means that the release was made after the failure and, having succeeded, was not
  // repeated.
  EXPECT_EQ(embedding.requests_to("/release_resource").size(), 1u);
}

// The reply carries the error of the call that ended the request: a refused acquire ends it
// before any other call; a refused release after a failed encoding replaces that failure.
TEST_F(InferenceRoutesTest, EmbeddingsAnswersTheErrorThatEndedTheRequest) {
  // One course of a request: the replies that make certain calls fail, and the reply and calls
  // expected from that.
  struct Case {
    std::string name;
    // Server paths not named here keep the fake's default reply, which lets the call succeed.
    std::vector<std::pair<std::string, FakeReply>> refusals;
    int status;
    std::string body;
    // The order of the calls, with repeated attempts on one path counted as a single entry.
    std::vector<std::string> paths_called;
  };
  const std::vector<Case> cases = {
      {"acquire refused",
       {{"/acquire_resource", FakeReply::error_envelope(409, "busy", 1004)}},
       409,
       R"({"status":"error","message":"busy","error_code":1004})",
       {"/acquire_resource"}},
      {"encoding and release refused",
       {{"/embeddings", FakeReply::error_envelope(400, "bad text", 1000)},
        {"/release_resource", FakeReply::error_envelope(503, "release down", 1005)}},
       503,
       R"({"status":"error","message":"release down","error_code":1005})",
       {"/acquire_resource", "/embeddings", "/release_resource"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fake and service are made anew for each case, so neither refusals nor recorded calls carry
    // over.
    FakeInferenceServer embedding(peer_options("embedding-server"));
    for (const auto& [path, reply] : c.refusals) embedding.set_default("POST", path, reply);
    ServiceServerUnderTest service;
    auto res = service.client().Post("/embeddings", R"({"texts":["ab"]})", kJson);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    std::vector<std::string> paths;
    for (const auto& request : embedding.requests()) {
      // Refused calls are retried, so the same path comes many times in a row. Keeping only the
      // changes turns a run of /acquire_resource calls into one entry and leaves the order to
      // compare.
      if (paths.empty() || paths.back() != request.path) paths.push_back(request.path);
    }
    EXPECT_EQ(paths, c.paths_called);
  }
}

TEST_F(InferenceRoutesTest, WithEmbeddingSwitchedOffNothingIsAcquiredOrReleased) {
  FakeInferenceServer embedding(peer_options("embedding-server"));
  ServiceServerUnderTest service;
  // Embedding is switched off through the service's own route. SetUp() removes the task
  // configuration file, so the switch does not reach the next test.
  auto res = service.client().Post("/task-config", R"({"embedding":{"enabled":false}})", kJson);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);

  // The switch governs holding the resource, not encoding: the texts are still sent to the server.
  EXPECT_EQ(service.client().Post("/embeddings", R"({"texts":["ab"]})", kJson)->status, 200);
  // Holding twice shows that a repeated hold is also answered with success while nothing is
  // acquired.
  for (int i = 0; i < 2; ++i) {
    res = service.client().Post("/embedding_resource");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"status":"success","message":"","error_code":0})");
  }
  res = service.client().Delete("/embedding_resource");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  const auto requests = embedding.requests();
  // Four requests of the client led to one call, the encoding; the two holds and the release made
  // none.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/embeddings");
}

TEST_F(InferenceRoutesTest, EveryHoldAcquiresAndEveryReleaseReleases) {
  FakeInferenceServer embedding(peer_options("embedding-server"));
  ServiceServerUnderTest service;
  // Two holds followed by two releases show that calls are not counted or merged: the second hold
  // acquires again, and the second release is sent although one was already made.
  for (const auto& [method, expected_path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/acquire_resource"},
           {"POST", "/acquire_resource"},
           {"DELETE", "/release_resource"},
           {"DELETE", "/release_resource"},
       }) {
    // Clearing first lets each step be judged by its own calls, so the size of 1 below also rules
    // out a second attempt.
    embedding.clear_requests();
    auto res = method == "POST" ? service.client().Post("/embedding_resource") : service.client().Delete("/embedding_resource");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"status":"success","message":"","error_code":0})");
    const auto requests = embedding.requests();
    ASSERT_EQ(requests.size(), 1u) << method;
    EXPECT_EQ(requests[0].path, expected_path);
    EXPECT_EQ(requests[0].json(), (Json{{"request_type", "embedding"}}));
  }
  // After the last release the context is no longer entered, however many holds came before.
  EXPECT_FALSE(service.server().embedding_manager().is_entered());
}

TEST_F(InferenceRoutesTest, ARefusedReleaseReachesTheClientWithTheServersStatusAndIsLogged) {
  FakeInferenceServer embedding(peer_options("embedding-server"));
  embedding.set_default("POST", "/release_resource", FakeReply::error_envelope(400, "not held", 1005));
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  // No hold came before this: a release is sent to the server all the same, and the server decides
  // whether it is refused.
  auto res = service.client().Delete("/embedding_resource");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"status":"error","message":"not held","error_code":1005})");
  // 400 is below 500, yet it is logged. This route asks for its errors to be logged always, unlike
  // the relay routes.
  EXPECT_EQ(errors(log), (std::vector<std::string>{"Unexpected error releasing embedding resource: not held"}));
}

TEST_F(InferenceRoutesTest, HoldErrorTiers) {
  // An error envelope is answered as it came, and logged although below 500.
  {
    // The inner block ends this fake, service and capture before the root is renewed for the
    // second half.
    FakeInferenceServer embedding(peer_options("embedding-server"));
    embedding.set_default("POST", "/acquire_resource", FakeReply::error_envelope(409, "busy", 1004));
    ServiceServerUnderTest service;
    LogCapture log("ai-service");
    auto res = service.client().Post("/embedding_resource");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, R"({"status":"error","message":"busy","error_code":1004})");
    EXPECT_EQ(errors(log), (std::vector<std::string>{"Failed to hold embedding resource. busy"}));
  }
  // Any other failure is left to the HTTP application: the 500 envelope, and the context
  // stays entered.
  ai_service::testing::fresh_service_root();
  // No fake runs now, so the acquire fails for want of a runtime record, which is not an error
  // envelope of the server.
  ServiceServerUnderTest service;
  auto res = service.client().Post("/embedding_resource");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The message is the general one and does not name the cause, whereas /embeddings answers the
  // same failure with the missing record's path.
  EXPECT_EQ(res->body, R"({"status":"error","message":"Internal Server Error","error_code":1000})");
  EXPECT_TRUE(service.server().embedding_manager().is_entered());
}

TEST_F(InferenceRoutesTest, HealthUnderTesselListsEveryServerOfTheFrontendInCatalogueOrder) {
  // Declared first and so destroyed last: the frontend is in force before the service is built and
  // until it is gone.
  FrontendOverride frontend("Tessel");
  FakeServerOptions ocr_options = peer_options("ocr-server");
  ocr_options.version = "ocr-2.0";
  FakeInferenceServer ocr(ocr_options);
  FakeServerOptions video_options = peer_options("video-server");
  video_options.version = "video-0.3";
  FakeInferenceServer video(video_options);
  // A server that answers with an error is not ready either.
  FakeInferenceServer embedding(peer_options("embedding-server"));
  // The fake runs and has its runtime record, so its null below comes from the failed version
  // request and not from a missing server.
  embedding.set_default("GET", "/version", FakeReply::text("starting", 503));
  ServiceServerUnderTest service;

  auto res = service.client().Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Comparing the text checks the order of the keys as well. image-caption-server and
  // transcription-server are null because no fake was started for them, and "ai-server" answers
  // with this service's own version.
  EXPECT_EQ(res->body,
            R"({"ai-server":"ai-service-1.2.4","ocr-server":"ocr-2.0","image-caption-server":null,)"
            R"("embedding-server":null,"transcription-server":null,"video-server":"video-0.3"})");
}

TEST_F(InferenceRoutesTest, HealthIsEmptyForFrontendsWithoutInferenceServers) {
  for (const std::string name : {"Rovozo", "Ondrel"}) {
    FrontendOverride frontend(name);
    // A server that would answer is running, so the empty reply comes from the frontend's list and
    // not from a lack of servers.
    FakeInferenceServer ocr(peer_options("ocr-server"));
    ServiceServerUnderTest service;
    auto res = service.client().Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{}") << name;
    // The route asks only the servers on the frontend's list, so this one is never called.
    EXPECT_TRUE(ocr.requests().empty());
  }
}

}  // namespace
}  // namespace ai_service::server
