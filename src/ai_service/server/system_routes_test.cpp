/*
 * Exercises GET "/system-info" and POST "/memory-usage" over the socket of a real server. The path
 * tests change folders on disk while the service runs and expect the next reply to follow.
 * Settings are held in a process-wide singleton, so a test that changes LOG_DIR must reset it
 * before starting the service, and TearDown resets it again for later tests.
 */
#include "ai_service/server/service_server_under_test.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/json.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::server {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::LogCapture;
using ai_service::testing::ServiceServerUnderTest;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;

using ai_service::testing::kJson;

// The type "file" also stands for a path that does not exist; only an existing folder is a
// "directory".
Json entry(const fs::path& path, const std::string& type) { return Json{{"path", path.string()}, {"path_type", type}}; }

class SystemRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ai_service::testing::fresh_service_root());
    // Both folders must exist before root() and system() are called, since fs::canonical throws
    // for a missing path.
    fs::create_directories(ai_service::testing::service_folders().system);
  }
  void TearDown() override {
    // remove_all deletes a symbolic link itself without following it, so this also clears the
    // looping link that one test leaves here.
    fs::remove_all(root() / "tasks");
    ::unsetenv("LOG_DIR");
    // Drops settings built while LOG_DIR was set, which later tests would otherwise go on using.
    ai_service_common::config::ServiceSettingsSingleton::reset_instance();
  }

  // The service folders as the service sees them: absolute, symbolic links resolved.
  static fs::path root() { return fs::canonical(ai_service::testing::service_folders().root); }
  static fs::path system() { return fs::canonical(ai_service::testing::service_folders().system); }

  // The fatal ASSERT macros need a void function, so a missing reply is recorded with EXPECT and a
  // null Json returned instead of reading an empty result.
  static Json system_info(ServiceServerUnderTest& service) {
    auto res = service.client().Get("/system-info");
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }
};

TEST_F(SystemRoutesTest, SystemInfoGivesTheResolvedPathsAndWhetherEachIsAFolder) {
  ServiceServerUnderTest service;
  fs::create_directories(system() / "logs");
  fs::remove_all(system() / "task_statistics");
  fs::remove_all(root() / "tasks");
  // A progress file that exists is still a file; so is a queue file that does not.
  ai_service::testing::write_file(root() / "file_progress.json", "{}");
  fs::remove_all(root() / "indexing_file_queue");

  // The order of the entries is part of the expectation; the checks below pick statistics and
  // tasks by index 1 and 2.
  EXPECT_EQ(system_info(service),
            (Json{{"paths",
                   {entry(system() / "logs", "directory"), entry(system() / "task_statistics", "file"),
                    entry(root() / "tasks", "file"), entry(root() / "file_progress.json", "file"),
                    entry(root() / "indexing_file_queue", "file")}}}));

  // Same service, no restart: the type of a path has to be looked up for each request.
  fs::create_directories(root() / "tasks");
  fs::create_directories(system() / "task_statistics");
  const auto paths = system_info(service)["paths"];
  EXPECT_EQ(paths[1], entry(system() / "task_statistics", "directory"));
  EXPECT_EQ(paths[2], entry(root() / "tasks", "directory"));
  // TearDown removes only "tasks" under the root, so the progress file is removed here.
  fs::remove(root() / "file_progress.json");
}

TEST_F(SystemRoutesTest, AnAbsoluteLogFolderSettingIsTakenAsItIs) {
  // Logs opened from now on go there too: keep it inside the test's folders.
  const fs::path elsewhere = root() / "elsewhere";
  ::setenv("LOG_DIR", (elsewhere / "a" / ".." / "logs").c_str(), 1);
  // Must come after setenv and before the service starts, so that the settings are built anew from
  // the variable.
  ai_service_common::config::ServiceSettingsSingleton::reset_instance();
  ServiceServerUnderTest service;
  // The ".." is folded away: elsewhere/a/../logs is reported as elsewhere/logs.
  EXPECT_EQ(system_info(service)["paths"][0]["path"], (elsewhere / "logs").string());
}

TEST_F(SystemRoutesTest, APathThatCannotBeResolvedIsACommonErrorWithTheErrorsOwnText) {
  ServiceServerUnderTest service;
  LogCapture log("ai-service");
  // A relative target is resolved from the link's own folder, so "tasks" points to itself and
  // resolving it fails with the system's "too many symbolic links" error.
  fs::create_symlink("tasks", root() / "tasks");  // a loop
  auto res = service.client().Get("/system-info");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const auto body = Json::parse(res->body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_EQ(body["error_code"], 1000);
  const std::string message = body["message"];
  EXPECT_NE(message.find("symbolic links"), std::string::npos) << message;
  // The log line carries the prefix, while the reply holds the bare error text.
  EXPECT_EQ(log.messages(LogLevel::ERROR), (std::vector<std::string>{"Failed to get system information: " + message}));
}

TEST_F(SystemRoutesTest, MemoryUsageCountsTheEnabledServicesOnlyWhenIndexingIsEnabled) {
  ServiceServerUnderTest service;
  const std::string all_parts =
      R"("embedding":{"enabled":true},"ocr":{"enabled":true},"stt":{"enabled":true},"image_caption":{"enabled":true})";
  // Each enabled service adds 5 to both figures: one gives 5, two give 10, all four give 20. A
  // service that names languages but lacks "enabled" adds nothing, and an outer "enabled" that is
  // missing, false or null gives 0 whatever the parts say.
  for (const auto& [body, expected] : std::vector<std::pair<std::string, std::string>>{
           {"{}", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
           {R"({"enabled":true})", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
           {R"({"enabled":true,"ocr":{"enabled":true}})", R"({"main_memory_in_gb":5,"gpu_memory_in_gb":5})"},
           {R"({"enabled":true,"ocr":{"languages":["enu"]},"stt":{"enabled":false}})",
            R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
           {R"({"enabled":true,"embedding":{"enabled":true},"image_caption":{"enabled":true}})",
            R"({"main_memory_in_gb":10,"gpu_memory_in_gb":10})"},
           {R"({"enabled":true,)" + all_parts + "}", R"({"main_memory_in_gb":20,"gpu_memory_in_gb":20})"},
           {R"({"enabled":false,)" + all_parts + "}", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
           {R"({"enabled":null,)" + all_parts + "}", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
       }) {
    auto res = service.client().Post("/memory-usage", body, kJson);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << body;
    // Compared as raw text, so key order and whole-number formatting count too.
    EXPECT_EQ(res->body, expected) << body;
  }
}

TEST_F(SystemRoutesTest, MemoryUsageValidatesTheLanguagesItDoesNotUse) {
  ServiceServerUnderTest service;
  // "english" is refused where "enu" above is accepted. Validation runs before the handler, so the
  // reply is 422 and not the handler's 500.
  auto res = service.client().Post("/memory-usage", R"({"enabled":true,"ocr":{"enabled":true,"languages":["english"]}})", kJson);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  // The location names the list as a whole, without the index of the bad element.
  EXPECT_EQ(Json::parse(res->body)["detail"][0]["loc"], (Json{"body", "ocr", "languages"}));
}

}  // namespace
}  // namespace ai_service::server
