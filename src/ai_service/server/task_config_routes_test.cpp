/*
 * Sends requests to the `/task-config` routes of a running service and checks the outcome in up to
 * four places: the reply, `task_config.json` on the volume, the requests a fake OCR server
 * received, and the captured log. The fixture removes the stored configuration before and after
 * each test, so the service starts without one. Tests that prepare a state first clear the fake's
 * requests afterwards, so that the counts cover the step under test alone.
 */
#include "ai_service/server/service_server_under_test.h"
#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::server {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::LogCapture;
using ai_service::testing::peer_options;
using ai_service::testing::ServiceServerUnderTest;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;

using ai_service::testing::kJson;
constexpr const char* kUpdated = R"({"status":"success","message":"Task configuration updated successfully","error_code":0})";

class TaskConfigRoutesTest : public ::testing::Test {
 protected:
  // Removing the configuration keeps the switches one test stored from becoming the starting point
  // of the next; `remove_all` accepts a path that does not exist.
  void SetUp() override {
    ai_service::testing::fresh_service_root();
    fs::remove_all(config_path());
  }
  // `remove_all` and not `remove`: the write-failure test leaves a directory with a child at this
  // path, which `remove` would refuse.
  void TearDown() override { fs::remove_all(config_path()); }

  static fs::path config_path() { return ai_service::testing::service_folders().volume / "task_config.json"; }

  // The raw text, to show that a file was not rewritten; `stored()` compares by value, whatever
  // the layout.
  static std::string stored_text() { return ai_service::testing::read_file(config_path()); }
  static Json stored() { return Json::parse(stored_text()); }
};

TEST_F(TaskConfigRoutesTest, GetCreatesAMissingConfigurationWithEverythingEnabled) {
  ServiceServerUnderTest service;
  // Removed after the service has started, so the file checked at the end has to come from the GET
  // and not from the start.
  fs::remove_all(config_path());
  auto res = service.client().Get("/task-config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"status":"success","message":"Task configuration retrieved successfully","data":)"
            R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true,"languages":["enu","cht"]},)"
            R"("stt":{"enabled":true},"image_caption":{"enabled":true}}})");
  EXPECT_TRUE(fs::exists(config_path()));
}

// A language list is stored as given and its OCR codes, each once, pushed to the OCR server.
TEST_F(TaskConfigRoutesTest, LanguagesAreStoredAndPushedAsOcrServerCodes) {
  FakeInferenceServer ocr(peer_options("ocr-server"));
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  // `dan` and `ger` both map to `latin`, so three stored codes become two pushed ones, in the
  // order of first appearance; the second row maps to three different codes and keeps all three.
  for (const auto& [languages, pushed] : std::vector<std::pair<Json, Json>>{
           {{"dan", "ger", "enu"}, {"latin", "en"}},
           {{"enu", "cht", "chs"}, {"en", "chinese_cht", "ch"}},
       }) {
    // Without this the second round would count the first round's push too and find two requests.
    ocr.clear_requests();
    const Json body{{"ocr", {{"languages", languages}}}};
    auto res = service.client().Post("/task-config", body.dump(), kJson);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kUpdated);
    const auto requests = ocr.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/language-config");
    EXPECT_EQ(requests[0].json(), (Json{{"languages", pushed}}));
    EXPECT_EQ(stored()["ocr"], (Json{{"enabled", true}, {"languages", languages}}));
  }
  EXPECT_EQ(log.messages(LogLevel::INFO),
            (std::vector<std::string>{R"(Successfully sent OCR language configuration to OCR server: ["latin","en"])",
                                      R"(Successfully sent OCR language configuration to OCR server: ["en","chinese_cht","ch"])"}));
}

TEST_F(TaskConfigRoutesTest, ChangesWithoutLanguagesSendNothingAndKeepWhatTheyDoNotName) {
  FakeInferenceServer ocr(peer_options("ocr-server"));
  ServiceServerUnderTest service;
  // Both values differ from the defaults, so the checks below can tell a kept setting from one
  // reset to its default.
  ASSERT_EQ(service.client().Post("/task-config", R"({"ocr":{"languages":["rus"]},"stt":{"enabled":false}})", kJson)->status,
            200);
  // The `rus` update was itself pushed; dropping it lets the last check cover just the later
  // requests.
  ocr.clear_requests();

  auto res = service.client().Post("/task-config", "{}", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kUpdated);
  EXPECT_EQ(stored(), Json::parse(R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true,)"
                                  R"("languages":["rus"]},"stt":{"enabled":false},"image_caption":{"enabled":true}})"));

  // A null counts as not named: `languages` stays `["rus"]` and the top `enabled` stays true,
  // while the OCR switch, which has a value, changes to false.
  ASSERT_EQ(service.client().Post("/task-config", R"({"ocr":{"enabled":false,"languages":null},"enabled":null})", kJson)->status,
            200);
  EXPECT_EQ(stored()["ocr"], Json::parse(R"({"enabled":false,"languages":["rus"]})"));
  EXPECT_EQ(stored()["enabled"], true);

  // An empty list is stored as such; reading it back gives the default languages.
  ASSERT_EQ(service.client().Post("/task-config", R"({"ocr":{"languages":[]}})", kJson)->status, 200);
  EXPECT_EQ(stored()["ocr"]["languages"], Json::array());
  auto got = service.client().Get("/task-config");
  ASSERT_TRUE(got);
  EXPECT_EQ(Json::parse(got->body)["data"]["ocr"]["languages"], (Json{"enu", "cht"}));

  EXPECT_TRUE(ocr.requests().empty());
}

TEST_F(TaskConfigRoutesTest, AnUnsupportedLanguageIsRefusedBeforeAnythingIsStoredOrSent) {
  FakeInferenceServer ocr(peer_options("ocr-server"));
  ServiceServerUnderTest service;
  const std::string before = stored_text();
  // The valid `enabled` change travels with a bad code to show that the body is refused as a
  // whole; `enu` is supported, so the message names `xxx` alone.
  auto res = service.client().Post("/task-config", R"({"enabled":false,"ocr":{"languages":["enu","xxx"]}})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  // `auto` makes a copy, needed because the parsed document is a temporary that is gone after this
  // line.
  const auto detail = Json::parse(res->body)["detail"];
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0]["loc"], (Json{"body", "ocr", "languages"}));
  EXPECT_NE(detail[0]["msg"].get<std::string>().find("Invalid language code(s): xxx. Supported language codes: chs, cht, csy"),
            std::string::npos)
      << detail[0]["msg"];
  EXPECT_EQ(stored_text(), before);
  EXPECT_TRUE(ocr.requests().empty());
}

// A push that fails never changes the reply: the change is stored and the failure logged.
TEST_F(TaskConfigRoutesTest, AFailedPushIsOnlyAWarning) {
  {
    ServiceServerUnderTest service;  // no OCR server at all
    LogCapture log("ai-service");
    auto res = service.client().Post("/task-config", R"({"ocr":{"languages":["jpn"]}})", kJson);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kUpdated);
    EXPECT_EQ(stored()["ocr"]["languages"], (Json{"jpn"}));
    // The client's ten attempts, nine waits.
    EXPECT_EQ(service.clock().sleeps(), std::vector<double>(9, 1.0));
    const auto warnings = log.messages(LogLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    // `rfind` from position 0 matches at the very start or not at all. The text goes on with the
    // record's path, which differs between machines.
    EXPECT_EQ(warnings[0].rfind("Failed to send OCR language config to OCR server: Server is not running", 0), 0u)
        << warnings[0];
  }
  FakeInferenceServer ocr(peer_options("ocr-server"));
  ocr.set_default("POST", "/language-config", FakeReply::error_envelope(500, "no such model", 1008));
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  auto res = service.client().Post("/task-config", R"({"ocr":{"languages":["krn"]}})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kUpdated);
  EXPECT_EQ(stored()["ocr"]["languages"], (Json{"krn"}));
  EXPECT_EQ(log.messages(LogLevel::WARNING),
            (std::vector<std::string>{"Failed to send OCR language config to OCR server (ServiceError): no such model"}));
}

// Every error of these routes, whatever its kind, is a 500 common error.
TEST_F(TaskConfigRoutesTest, AConfigurationThatCannotBeWrittenIsACommonError) {
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  fs::remove_all(config_path());
  // A directory cannot be opened for writing as a file, nor can a file be renamed over it; the
  // child also keeps a plain remove from clearing the path.
  fs::create_directories(config_path() / "in-the-way");

  // A configuration that does not load reads as the defaults; only the write fails.
  auto res = service.client().Get("/task-config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["data"]["ocr"]["languages"], Json::array({"enu", "cht"}));

  res = service.client().Post("/task-config", R"({"enabled":false})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const auto body = Json::parse(res->body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_EQ(body["error_code"], 1000);
  EXPECT_EQ(body["message"].get<std::string>().rfind("Failed to update task configuration: ", 0), 0u) << body;

  const auto errors = log.messages(LogLevel::ERROR);
  // One error for two requests: the GET fell back to the defaults without logging at this level.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], body["message"]);
  EXPECT_TRUE(fs::is_directory(config_path() / "in-the-way"));
}

// Updates of different switches at the same moment all land: each is one read-change-write
// under the configuration's lock.
TEST_F(TaskConfigRoutesTest, ConcurrencyUpdatesOfDifferentSwitchesAllLand) {
  ServiceServerUnderTest service;
  // Each body changes one switch of its own. If two updates read the same file before either
  // wrote, the later write would put the earlier one's switch back to true.
  const std::vector<std::string> bodies{
      R"({"enabled":false})", R"({"embedding":{"enabled":false}})", R"({"ocr":{"enabled":false}})",
      R"({"stt":{"enabled":false}})", R"({"image_caption":{"enabled":false}})"};
  // Each round starts with everything enabled, otherwise a false left by the round before would
  // hide a lost update.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(service.client().Post("/task-config", R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true},)"
                                                    R"("stt":{"enabled":true},"image_caption":{"enabled":true}})",
                                    kJson)
                  ->status,
              200);
    std::vector<std::thread> senders;
    for (const auto& body : bodies) {
      senders.emplace_back([&service, body] { EXPECT_EQ(service.client().Post("/task-config", body, kJson)->status, 200); });
    }
    // All five replies must be in before the file is read.
    for (auto& sender : senders) sender.join();
    const auto config = stored();
    EXPECT_EQ(config["enabled"], false);
    for (const auto* part : {"embedding", "ocr", "stt", "image_caption"}) EXPECT_EQ(config[part]["enabled"], false) << part;
  }
}

}  // namespace
}  // namespace ai_service::server
