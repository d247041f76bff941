// The built service's configuration, health and system routes as a client meets them, with
// fake inference servers run as their own programs under the same service root, so that the
// service finds them through their runtime records.

#include "tests/fakes/fake_program.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class RoutesE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path system() const { return dir_ / "system"; }
  fs::path volume() const { return dir_ / "volume"; }

  // Starts the service under `frontend` on a free loopback port, without waiting for its
  // inference servers, and waits until it answers.
  std::unique_ptr<ServiceProcess> start_service(const std::string& frontend) {
    port_ = free_loopback_port();
    const auto args = loopback_service_args(dir_.path(), frontend, port_, {"--wait_inference_server_ready", "false"});
    auto service = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, dir_ / "service");
    auto client = service_client();
    service->wait_until_answering(client);
    return service;
  }

  httplib::Client service_client() const { return loopback_client(port_, 60); }

  // A fake inference server program on loopback TCP that publishes its record under root().
  std::unique_ptr<FakeProgram> start_fake(const std::string& name, const std::string& version) {
    fs::create_directories(root());
    return std::make_unique<FakeProgram>(
        fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
        std::vector<std::string>{"--name", name, "--root", root().string(), "--host", "127.0.0.1", "--port", "0",
                                 "--version", version});
  }

  // What a fake program has received so far, in arrival order.
  static Json requests_of(const FakeProgram& fake) {
    const auto colon = fake.address().rfind(':');
    httplib::Client client(fake.address().substr(0, colon), std::stoi(fake.address().substr(colon + 1)));
    client.set_connection_timeout(5);
    auto res = client.Get("/_fake/requests");
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json::array();
  }

  // A recorded request's body as JSON, whether the log gives it as text or as JSON.
  static Json body_of(const Json& request) {
    const auto& body = request["body"];
    return body.is_string() ? Json::parse(body.get<std::string>()) : body;
  }

  static Json path_entry(const fs::path& path) {
    return Json{{"path", path.string()}, {"path_type", fs::is_directory(path) ? "directory" : "file"}};
  }

  TempDir dir_;
  int port_ = 0;
};

TEST_F(RoutesE2eTest, TaskConfigLanguagesAreStoredAndPushedToTheOcrServerAsItsOwnCodes) {
  auto ocr = start_fake("ocr-server", "ocr-2.0");
  auto service = start_service("Rovozo");
  auto client = service_client();

  auto res = client.Post("/task-config", R"({"ocr":{"languages":["dan","ger","enu"]}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"success","message":"Task configuration updated successfully","error_code":0})");

  // The push is made before the reply: the fake already has it, once, in its own codes.
  Json pushes = Json::array();
  for (const auto& request : requests_of(*ocr)) {
    if (request["path"] == "/language-config") pushes.push_back(request);
  }
  ASSERT_EQ(pushes.size(), 1u) << requests_of(*ocr).dump() << "\n" << service->output();
  EXPECT_EQ(pushes[0]["method"], "POST");
  EXPECT_EQ(body_of(pushes[0]), (Json{{"languages", {"latin", "en"}}}));

  // The service keeps the languages as the client named them.
  res = client.Get("/task-config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["data"]["ocr"], (Json{{"enabled", true}, {"languages", {"dan", "ger", "enu"}}}));
  EXPECT_EQ(Json::parse(read_file(volume() / "task_config.json"))["ocr"]["languages"], (Json{"dan", "ger", "enu"}));

  // A language the OCR server does not know is refused and nothing is pushed.
  res = client.Post("/task-config", R"({"ocr":{"languages":["xxx"]}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(Json::parse(res->body)["detail"][0]["loc"], (Json{"body", "ocr", "languages"}));
  size_t language_pushes = 0;
  for (const auto& request : requests_of(*ocr)) language_pushes += request["path"] == "/language-config" ? 1 : 0;
  EXPECT_EQ(language_pushes, 1u);
}

// Each server that does not answer costs the service its full round of retries (about 9 s),
// so one server is left absent here.
TEST_F(RoutesE2eTest, HealthUnderTesselListsEveryServerOfTheFrontendInCatalogueOrderWithNullForAnAbsentOne) {
  auto ocr = start_fake("ocr-server", "ocr-2.0");
  auto caption = start_fake("image-caption-server", "caption-1.1");
  auto embedding = start_fake("embedding-server", "embedding-3.0");
  auto video = start_fake("video-server", "video-0.3");
  auto service = start_service("Tessel");

  auto res = service_client().Get("/health");
  ASSERT_TRUE(res) << service->output();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"ai-server":"ai-service-1.2.4","ocr-server":"ocr-2.0","image-caption-server":"caption-1.1",)"
            R"("embedding-server":"embedding-3.0","transcription-server":null,"video-server":"video-0.3"})");
}

TEST_F(RoutesE2eTest, MemoryUsageFiguresAndSystemInfoPathsUnderTheFoldersGiven) {
  auto service = start_service("Rovozo");
  auto client = service_client();

  const std::string all_parts =
      R"("embedding":{"enabled":true},"ocr":{"enabled":true},"stt":{"enabled":true},"image_caption":{"enabled":true})";
  for (const auto& [body, expected] : std::vector<std::pair<std::string, std::string>>{
           {"{}", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
           {R"({"enabled":true,"ocr":{"enabled":true}})", R"({"main_memory_in_gb":5,"gpu_memory_in_gb":5})"},
           {R"({"enabled":true,"embedding":{"enabled":true},"image_caption":{"enabled":true}})",
            R"({"main_memory_in_gb":10,"gpu_memory_in_gb":10})"},
           {R"({"enabled":true,)" + all_parts + "}", R"({"main_memory_in_gb":20,"gpu_memory_in_gb":20})"},
           {R"({"enabled":false,)" + all_parts + "}", R"({"main_memory_in_gb":0,"gpu_memory_in_gb":0})"},
       }) {
    auto res = client.Post("/memory-usage", body, "application/json");
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 200) << body;
    EXPECT_EQ(res->body, expected) << body;
  }
  auto res = client.Post("/memory-usage", R"({"enabled":true,"ocr":{"languages":["english"]}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);

  // The paths are absolute and resolved, under the folders on the command line.
  const fs::path real_root = fs::canonical(root());
  const fs::path real_system = fs::canonical(system());
  fs::create_directories(real_root / "tasks");
  res = client.Get("/system-info");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body),
            (Json{{"paths",
                   {path_entry(real_system / "logs"), path_entry(real_system / "task_statistics"),
                    path_entry(real_root / "tasks"), path_entry(real_root / "file_progress.json"),
                    path_entry(real_root / "indexing_file_queue")}}}))
      << service->output();
  // A folder is told from a file.
  EXPECT_EQ(Json::parse(res->body)["paths"][2]["path_type"], "directory");
  EXPECT_EQ(Json::parse(res->body)["paths"][3]["path_type"], "file");
}

}  // namespace
}  // namespace ai_service::testing::e2e
