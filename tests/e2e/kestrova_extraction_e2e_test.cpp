// The built service under the Ondrel frontend extracting its files through the daemon's
// fixed socket, in a dry run. The daemon is a stub serving that very path inside a private
// mount namespace (an empty /run of the test's own), so the host's /run is never touched and
// parallel runs never meet; the test is skipped where no mount namespace can be made. The
// embedding, OCR and caption servers are fake programs, each logging its requests to a file
// of the test's; the stages after the extraction may fail their files where a test does not
// look at them.

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"
#include "tests/fakes/fake_extract_daemon.h"
#include "tests/fakes/fake_program.h"
#include "ai_service_common/utils/uuid_utils.h"
#include "tests/support/file_text.h"
#include "tests/support/png_image.h"
#include "tests/support/private_run_folder.h"
#include "tests/support/service_process.h"
#include "tests/support/tar_archive_builder.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

class KestrovaExtractionE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path work() const { return dir_ / "service"; }
  fs::path main_log() const { return dir_ / "system" / "logs" / "scheduler.log"; }
  fs::path request_log(const std::string& fake) const { return dir_ / (fake + "-requests.jsonl"); }

  void SetUp() override {
    if (run_folder_.failure()) GTEST_SKIP() << "no private mount namespace: " << *run_folder_.failure();
    socket_path_ = std::string(tasks::dispatch::KestrovaContentExtractAndDispatchTask::kUnixSocketPath);
    fs::create_directories(socket_path_.parent_path());
    daemon_ = std::make_unique<FakeExtractDaemon>(socket_path_);

    fs::create_directories(root());
    for (const char* name : {"embedding-server", "ocr-server", "image-caption-server"}) {
      fakes_.push_back(std::make_unique<FakeProgram>(
          fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
          std::vector<std::string>{"--name", name, "--root", root().string(), "--host", "127.0.0.1", "--port", "0",
                                   "--request-log", request_log(name).string()}));
    }
    port_ = free_loopback_port();
    const auto args = loopback_service_args(dir_.path(), "Ondrel", port_,
                                            {"--dry_run", "true", "--keep_file_cache", "true",
                                             "--schedule_interval", "1"});
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work());
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
  }

  int post(const std::string& path, const Json& body) {
    auto client = loopback_client(port_, 30);
    auto res = client.Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res) << path;
    return res ? res->status : 0;
  }

  static Json scheduled(const std::string& id, const std::string& type, std::vector<std::string> tasks) {
    return Json{{"id", id}, {"type", type}, {"payload", "p-" + id}, {"tasks", std::move(tasks)}};
  }
  fs::path cache(const std::string& id) const {
    models::FileTaskBase file;
    file.uuid = id;
    file.uuid_type = models::UuidType::KESTROVA_CONTENT_UUID;
    return managers::FileTaskWrapper(file).get_file_cache_path(root() / "file_cache");
  }
  // The status of the dry-run failure report of (id, kind); nullopt while there is none.
  std::optional<int> reported_status(const std::string& id, const std::string& kind) const {
    const fs::path path = root() / "dry_run" / (id + "_" + kind + ".drr");
    if (!fs::exists(path)) return std::nullopt;
    const Json files = Json::parse(read_file(path)).at("files");
    return files.size() == 1 ? std::optional<int>(files[0].at("status").get<int>()) : std::nullopt;
  }
  std::string log_text() const { return fs::exists(main_log()) ? read_file(main_log()) : std::string(); }
  // The bodies of the requests a fake program got on `path`, in arrival order.
  std::vector<Json> requests_to(const std::string& fake, const std::string& path) const {
    std::vector<Json> bodies;
    if (!fs::exists(request_log(fake))) return bodies;
    std::istringstream lines(read_file(request_log(fake)));
    for (std::string line; std::getline(lines, line);) {
      const auto request = RecordedRequest::from_json(Json::parse(line));
      if (request.path == path) bodies.push_back(request.json());
    }
    return bodies;
  }
  // Whether the service's queue is empty: the rounds that took its files have ended.
  bool queue_empty() {
    auto client = loopback_client(port_, 30);
    auto res = client.Get("/file-indexing");
    return res && res->status == 200 && Json::parse(res->body).at("file_progresses").empty();
  }
  // Waits until `done` holds and the rounds of the files have ended.
  template <class Done>
  void wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() || !queue_empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << log_text() << service_->output();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Members end in reverse order: the service, the fakes and the daemon (with their threads)
  // before the private /run is left.
  PrivateRunFolder run_folder_;
  TempDir dir_;
  fs::path socket_path_;
  std::unique_ptr<FakeExtractDaemon> daemon_;
  std::vector<std::unique_ptr<FakeProgram>> fakes_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

const auto info = &FakeExtractDaemon::info_json;
const auto block = &FakeExtractDaemon::block;

TEST_F(KestrovaExtractionE2eTest, RoundFilesAreExtractedOnOndrelDaemonSocketAndTheirFailuresReportedAs8) {
  const std::string document =
      info("pdf", Json::array({block("text", "text", "intro"), block("image", "image_path", "images/a.png")}));
  const std::string raw_image = info("image", Json::array({block("raw_file", "file_path", "media/p.jpg")}));
  daemon_->reply_for(
      "gz",
      FakeExtractDaemon::archive(
          TarArchiveBuilder().file("info.json", document).file("images/a.png", "png").bytes(TarCompression::kGzip)));
  daemon_->reply_for("bz2", FakeExtractDaemon::archive(
                                TarArchiveBuilder()
                                    .file("info.json", info("plain_text", Json::array({block("text", "text", "t")})))
                                    .bytes(TarCompression::kBzip2)));
  daemon_->reply_for(
      "xz",
      FakeExtractDaemon::archive(
          TarArchiveBuilder().file("info.json", raw_image).file("media/p.jpg", "jpeg").bytes(TarCompression::kXz)));
  daemon_->reply_for(
      "plain",
      FakeExtractDaemon::archive(
          TarArchiveBuilder().file("info.json", document).file("images/a.png", "png").bytes(TarCompression::kNone)));
  daemon_->reply_for(
      "photo",
      FakeExtractDaemon::archive(TarArchiveBuilder().file("info.json", raw_image).file("media/p.jpg", "jpeg").bytes()));
  daemon_->reply_for("status500", FakeReply::json({{"error", "extraction failed"}}, 500));
  daemon_->reply_for("notar", FakeExtractDaemon::archive("this is no archive"));
  daemon_->reply_for("noinfo", FakeExtractDaemon::archive(TarArchiveBuilder().file("other.json", "{}").bytes()));
  daemon_->reply_for("badinfo",
                     FakeExtractDaemon::archive(TarArchiveBuilder().file("info.json", R"({"blocks": 3})").bytes()));
  daemon_->reply_for("hostile", FakeExtractDaemon::archive(
                                    TarArchiveBuilder().file("info.json", document).file("../escaped", "x").bytes()));

  // An image asking for no kind, queued directly; the rest scheduled through the pipeline.
  ASSERT_EQ(post("/file-indexing", Json{{"files", Json::array({Json{{"uuid", "photo"},
                                                                    {"uuid_type", "kestrova_content_uuid"},
                                                                    {"tasks", Json::array()},
                                                                    {"type", "jpg"},
                                                                    {"payload", "p-photo"}}})}}),
            202);
  const std::vector<std::string> extracted = {"gz", "bz2", "xz", "plain", "photo"};
  const std::vector<std::string> failing = {"status500", "notar", "noinfo", "badinfo", "hostile"};
  ASSERT_EQ(
      post("/file-indexing/scheduled",
           Json{{"files",
                 Json::array(
                     {scheduled("gz", "pdf", {"document_text"}), scheduled("bz2", "txt", {"plain_text"}),
                      scheduled("xz", "jpg", {"image_ocr"}), scheduled("plain", "docx", {"document_text"}),
                      scheduled("status500", "pdf", {"document_text"}), scheduled("notar", "pdf", {"document_text"}),
                      scheduled("noinfo", "pdf", {"document_text"}), scheduled("badinfo", "pdf", {"document_text"}),
                      scheduled("hostile", "pdf", {"document_text"})})}}),
      200);
  ASSERT_NO_FATAL_FAILURE(wait_for([&] {
    for (const auto& id : failing) {
      if (!reported_status(id, "document_text")) return false;
    }
    for (const auto& id : extracted) {
      if (!fs::exists(cache(id) / "info.json")) return false;
    }
    return true;
  }));

  // The exchange as the daemon saw it.
  bool seen_gz = false;
  for (const auto& request : daemon_->peer().requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/files/extract");
    EXPECT_EQ(request.content_type, "application/json");
    if (request.body.find(R"("id":"gz")") != std::string::npos) {
      EXPECT_EQ(request.body, R"({"id":"gz","type":"pdf","payload":"p-gz"})");
      seen_gz = true;
    }
  }
  EXPECT_TRUE(seen_gz);

  for (const auto& id : failing) EXPECT_EQ(reported_status(id, "document_text"), 8) << id;
  for (const auto& id : extracted) {
    EXPECT_NE(reported_status(id, "document_text"), 8) << id;
    EXPECT_NE(reported_status(id, "image_ocr"), 8) << id;
  }
  EXPECT_TRUE(fs::exists(cache("gz") / "images" / "a.png"));
  EXPECT_TRUE(fs::exists(cache("plain") / "document_task_base.ttr"));
  EXPECT_TRUE(fs::exists(cache("xz") / "media" / "p.jpg"));
  EXPECT_FALSE(fs::exists(cache("hostile").parent_path() / "escaped"));
  for (const auto& id : extracted) EXPECT_FALSE(fs::exists(cache(id) / "output.tar.gz")) << id;
  for (const auto& id : failing) EXPECT_FALSE(fs::exists(cache(id) / "output.tar.gz")) << id;

  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("Failed to extract file status500: Failed to extract file status500: Failed to download "
                             "file content from Ondrel File Content Extraction API (unix socket): 500 Server Error"));
  EXPECT_THAT(log,
              HasSubstr("Failed to extract file notar: Failed to extract file notar: Failed to extract tar archive "));
  EXPECT_THAT(log, HasSubstr("Failed to extract file noinfo: Failed to parse Kestrova content info from "));
  EXPECT_THAT(log, HasSubstr("Failed to extract file badinfo: Failed to parse Kestrova content info from "));
  EXPECT_THAT(log, HasSubstr("Failed to extract file hostile: Failed to extract file hostile: Failed to extract tar "
                             "archive "));
  // The image that asked for nothing got OCR and captions only: no record of a stage that
  // the Ondrel frontend does not run was left at the end of the round.
  EXPECT_THAT(log, HasSubstr("Running task type: ocr_task."));
  EXPECT_THAT(log, HasSubstr("Running task type: image_caption_task."));
  EXPECT_THAT(log, Not(HasSubstr("not finished. Delete it.")));

  // Without the daemon's socket the file fails the same way.
  daemon_.reset();
  ASSERT_EQ(
      post("/file-indexing/scheduled", Json{{"files", Json::array({scheduled("nosocket", "pdf", {"document_text"})})}}),
      200);
  ASSERT_NO_FATAL_FAILURE(wait_for([&] { return reported_status("nosocket", "document_text").has_value(); }));
  EXPECT_EQ(reported_status("nosocket", "document_text"), 8);
  EXPECT_FALSE(fs::exists(cache("nosocket") / "output.tar.gz"));
  EXPECT_THAT(log_text(),
              HasSubstr("Failed to extract file nosocket: Failed to extract file nosocket: Failed to download "
                        "file content from Ondrel File Content Extraction API (unix socket): "));
}


TEST_F(KestrovaExtractionE2eTest, OfficeDocumentImagesAreOcredInBatchesOnOndrelDaemonSocketWithoutThumbnails) {
  // Six images of differing sizes, every one large enough to be read.
  TarArchiveBuilder archive;
  Json blocks = Json::array({block("text", "text", "chapter one")});
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("images/i{}.png", i);
    const fs::path png = dir_ / fmt::format("i{}.png", i);
    write_png(png, 80 + 10 * i, 70);
    archive.file(name, read_file(png));
    blocks.push_back(block("image", "image_path", name));
    names.push_back(name);
  }
  archive.file("info.json", info("document", blocks));
  daemon_->reply_for("doc", FakeExtractDaemon::archive(archive.bytes()));

  ASSERT_EQ(post("/file-indexing/scheduled",
                 Json{{"files", Json::array({scheduled("doc", "docx", {"document_image_ocr"})})}}),
            200);
  std::vector<fs::path> images;
  for (const auto& name : names) images.push_back(fs::weakly_canonical(cache("doc") / name));
  const auto ocr_result = [&](const fs::path& image) {
    using ai_service_common::utils::kNamespaceDns;
    using ai_service_common::utils::uuid5;
    return root() / "file_cache" / ("gf_" + uuid5(kNamespaceDns, image.string()).str()) / "ocr_task.ttr";
  };
  ASSERT_NO_FATAL_FAILURE(wait_for([&] {
    return std::all_of(images.begin(), images.end(),
                       [&](const fs::path& image) { return fs::exists(ocr_result(image)); });
  }));

  // Two OCR requests, of four and two images, naming each image once by its absolute path
  // in the document's cache folder.
  const auto requests = requests_to("ocr-server", "/task");
  ASSERT_EQ(requests.size(), 2u) << log_text();
  std::multiset<std::size_t> sizes;
  std::multiset<std::string> asked;
  for (const auto& body : requests) {
    sizes.insert(body.at("files").size());
    for (const auto& path : body.at("files")) asked.insert(path.get<std::string>());
  }
  EXPECT_EQ(sizes, (std::multiset<std::size_t>{2, 4}));
  std::multiset<std::string> expected;
  for (const auto& image : images) expected.insert(image.string());
  EXPECT_EQ(asked, expected);

  for (const auto& image : images) {
    const Json result = Json::parse(read_file(ocr_result(image)));
    ASSERT_EQ(result.at("contents").size(), 1u) << image;
    EXPECT_EQ(result["contents"][0]["content"], "ocr-server result for " + image.string());
  }
  // No image conversion runs under Ondrel: nothing fetched a thumbnail.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "file_cache")) {
    EXPECT_NE(entry.path().filename(), "thumbnail.jpg") << entry.path();
  }
}

}  // namespace
}  // namespace ai_service::testing::e2e
