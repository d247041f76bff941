// The built service under the Ondrel frontend extracting its files through the daemon's
// fixed socket, in a dry run. The daemon is a stub serving that very path inside a private
// mount namespace (an empty /run of the test's own), so the host's /run is never touched and
// parallel runs never meet; the test is skipped where no mount namespace can be made. The
// embedding, OCR and caption servers are fake programs; the stages after the extraction may
// fail their files, which does not matter here.

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"
#include "tests/fakes/fake_extract_daemon.h"
#include "tests/fakes/fake_program.h"
#include "tests/support/file_text.h"
#include "tests/support/service_process.h"
#include "tests/support/tar_archive_builder.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// Moves this thread, and every thread and process it starts from now on, into a mount
// namespace of its own whose /run is an empty tmpfs. The reason when that cannot be done.
std::optional<std::string> enter_private_run_folder() {
  if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare(CLONE_NEWNS) failed: {}", std::strerror(errno));
  // Nothing mounted from here on may reach the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("making / private failed: {}", std::strerror(errno));
  }
  if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0) {
    return fmt::format("mounting a tmpfs on /run failed: {}", std::strerror(errno));
  }
  return std::nullopt;
}

class KestrovaExtractionE2eTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path work() const { return dir_ / "service"; }
  fs::path main_log() const { return dir_ / "system" / "logs" / "scheduler.log"; }

  void SetUp() override {
    own_namespace_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (const auto reason = enter_private_run_folder()) GTEST_SKIP() << "no private mount namespace: " << *reason;
    socket_path_ = std::string(tasks::dispatch::KestrovaContentExtractAndDispatchTask::kUnixSocketPath);
    fs::create_directories(socket_path_.parent_path());
    daemon_ = std::make_unique<FakeExtractDaemon>(socket_path_);

    fs::create_directories(root());
    for (const char* name : {"embedding-server", "ocr-server", "image-caption-server"}) {
      fakes_.push_back(std::make_unique<FakeProgram>(
          fs::path(AI_SERVICE_FAKES_DIR) / "fake_inference_server",
          std::vector<std::string>{"--name", name, "--root", root().string(), "--host", "127.0.0.1", "--port", "0"}));
    }
    port_ = free_loopback_port();
    std::vector<std::string> args = service_folder_args(dir_.path(), "Ondrel");
    args.insert(args.end(), {"--dry_run", "true", "--keep_file_cache", "true", "--schedule_interval", "1",
                             "--socket_type", "ip", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work());
    auto client = loopback_client(port_, 30);
    service_->wait_until_answering(client);
  }

  void TearDown() override {
    service_.reset();
    fakes_.clear();
    daemon_.reset();
    // Back to the namespace the test program started in (possible once no other thread
    // shares this one's file-system state); the private /run goes with the namespace.
    if (own_namespace_ >= 0) {
      ::setns(own_namespace_, CLONE_NEWNS);
      ::close(own_namespace_);
    }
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

  TempDir dir_;
  int own_namespace_ = -1;
  fs::path socket_path_;
  std::unique_ptr<FakeExtractDaemon> daemon_;
  std::vector<std::unique_ptr<FakeProgram>> fakes_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

std::string info(const std::string& kind, Json blocks) {
  return Json{{"index_content_type", kind}, {"blocks", std::move(blocks)}}.dump();
}
Json block(const std::string& type, const std::string& key, const std::string& value) {
  return Json{{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", type}, {key, value}};
}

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

}  // namespace
}  // namespace ai_service::testing::e2e
