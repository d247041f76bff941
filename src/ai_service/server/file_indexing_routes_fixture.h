// The fixture of the file-indexing route tests: one real service server per test suite
// (ServiceServerUnderTest, on the test program's service folders and its Unix-domain
// socket), with helpers to send requests and build bodies.
//
// Thread safety: send() may be called from several threads; the rest is for the test's thread.
#pragma once

#include "ai_service/managers/file_pipeline_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/server/service_server_under_test.h"
#include "ai_service_common/record/json.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ai_service::server {

// The route tests share the process-wide stores: the fixture points them at the test
// program's service folders and empties queue and progress before each test.
class FileIndexingRouteTest : public ::testing::Test {
 protected:
  using Json = ai_service_common::record::Json;

  static void SetUpTestSuite() {
    const auto& folders = testing::service_folders();
    // The pipeline store reads its database path once, at its first use.
    ::setenv("DATABASE_PATH", (folders.root / "ai_service.db").c_str(), 0);
    service_ = new testing::ServiceServerUnderTest();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
  }

  struct Reply {
    int status = 0;
    Json body;
  };

  static Reply send(const std::string& method, const std::string& path, const std::string& body = "") {
    auto client = service_->client();
    httplib::Result res = method == "GET"    ? client.Get(path)
                          : method == "DELETE" ? client.Delete(path)
                                               : client.Post(path, body, "application/json");
    EXPECT_TRUE(res) << method << " " << path;
    if (!res) return {};
    return {res->status, res->body.empty() ? Json() : Json::parse(res->body)};
  }
  static Reply post_files(const Json& files) { return send("POST", "/file-indexing", Json{{"files", files}}.dump()); }

  static Json file(const std::string& uuid, std::vector<std::string> tasks, const std::string& uuid_type = "path",
                   const Json& orla_id = nullptr) {
    return Json{{"uuid", uuid}, {"uuid_type", uuid_type}, {"orla_id", orla_id}, {"tasks", tasks}};
  }

  static void set_progress(const std::string& uuid, models::FileTaskType kind, models::FileProgressStatus status) {
    models::FileTaskBase task{uuid, models::UuidType::PATH, std::nullopt, {kind}, std::nullopt, std::nullopt};
    ASSERT_TRUE(managers::get_file_progress_manager().set_file_progress(task, status));
  }

  static Json success() { return Json{{"status", "success"}, {"message", ""}, {"error_code", 0}}; }
  static Json error(const std::string& message, int code) {
    return Json{{"status", "error"}, {"message", message}, {"error_code", code}};
  }

  static inline testing::ServiceServerUnderTest* service_ = nullptr;
};

}  // namespace ai_service::server
