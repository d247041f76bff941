/*
 * Runs the extract-and-dispatch task against a fake daemon on a Unix socket and checks which
 * records, failures, log lines and files come out. A test builds files with content(), gives the
 * daemon a reply per content id, and lets run() queue the files, execute the task and return its
 * new records and failures, which listed() turns into strings that compare easily. A reply is
 * mostly a tar archive whose info.json names the content type and its blocks. The file queue, the
 * progress store, the cache folder and the task switches outlive a single task, so the fixture
 * resets them around a test, and a test that runs the same id twice must clear the queue in
 * between.
 */
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"

#include "ai_service/config/task_config.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/profiler.h"
#include "tests/fakes/fake_extract_daemon.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/small_file_system.h"
#include "tests/support/tar_archive_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/task_config_switches.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::tasks::dispatch {
namespace {

namespace fs = std::filesystem;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileTaskType;
using models::TaskType;
using ::testing::ElementsAre;
using testing::FakeExtractDaemon;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::TarArchiveBuilder;
using Json = nlohmann::ordered_json;

using OpenTask = ai_service::testing::WithOpenRun<KestrovaContentExtractAndDispatchTask>;

using ai_service::testing::all_task_switches_on;

// A file of the pipeline: its content id, the client's type and a payload.
models::FileTaskBase content(const std::string& id, std::optional<std::string> type, models::FileTaskTypeSet tasks) {
  // Without a type the file gets no payload either, so content("c2", std::nullopt, ...) is posted
  // with null for both. The check reads file.type because the parameter has been moved from by
  // then.
  models::FileTaskBase file;
  file.uuid = id;
  file.uuid_type = models::UuidType::KESTROVA_CONTENT_UUID;
  file.tasks = std::move(tasks);
  file.type = std::move(type);
  if (file.type) file.payload = "payload of " + id;
  return file;
}

// The office test compares a stored block with this whole object, so the two null entries count as
// much as the text does.
Json text_block(const std::string& text) {
  return {{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "text"}, {"text", text}};
}
// A relative path is taken from the file's cache folder and must stay inside it; an absolute one
// is passed on unchanged, as the office test shows with /srv/shared/c.png.
Json image_block(const std::string& path) {
  return {{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "image"}, {"image_path", path}};
}
// For image content a block of this kind has to stand alone: the raw-beside-text case adds a text
// block next to it and expects the file to fail.
Json raw_block(const std::string& path) {
  return {{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "raw_file"}, {"file_path", path}};
}
// A brace list such as {text_block("t")} arrives here as a JSON array of one block. The library
// would read such a list as an object only if its elements were two-element arrays starting with a
// string, which blocks are not. The default is an empty array, so "blocks" is present even when a
// test gives none.
std::string info(const std::string& kind, Json blocks = Json::array()) {
  return Json{{"index_content_type", kind}, {"blocks", std::move(blocks)}}.dump();
}
// The text goes into the archive unchecked, which lets a test pass malformed content such as "{not
// json" and reach the parsing step with an archive that itself unpacks.
FakeReply archive_with_info(const std::string& info_json) {
  return FakeExtractDaemon::archive(TarArchiveBuilder().file("info.json", info_json).bytes());
}

// "<stage> <uuid>(<kind>)" per file of each record.
std::vector<std::string> listed(const std::vector<models::TaskInfo>& records) {
  // A dispatched file is expected to carry a single kind, so a file with none or several shows up
  // as "?" and makes the comparison fail. One file can give several lines: a document with only
  // the text kind yields a merge line and an index line.
  std::vector<std::string> out;
  for (const auto& record : records) {
    for (const auto& file : record.files) {
      out.push_back(fmt::format("{} {}({})", models::to_string(record.task_type), file.uuid,
                                file.tasks.size() == 1 ? models::to_string(*file.tasks.begin()) : "?"));
    }
  }
  return out;
}

// "<uuid> <status> <kinds>" per failure.
std::vector<std::string> listed(const std::vector<models::FileFailureDetail>& failures) {
  // Unlike the version for records, this one prints the whole set of kinds joined by commas,
  // because a failure keeps the file's own set. A text document that could not be extracted reads
  // "c1 8 document_text".
  std::vector<std::string> out;
  for (const auto& failure : failures) {
    std::vector<std::string> kinds;
    for (const auto kind : failure.file.tasks) kinds.emplace_back(models::to_string(kind));
    out.push_back(fmt::format("{} {} {}", failure.file.uuid, static_cast<int>(failure.status), fmt::join(kinds, ",")));
  }
  return out;
}

// Holds what a test needs around one task: redirected settings, a running fake daemon and empty
// stores. The limits are fixture members so that a test can tighten them before it calls run(),
// which copies them into the task.
class KestrovaContentExtractAndDispatchTaskTest : public ::testing::Test {
 protected:
  // The order matters: clear_stores() deletes whatever folder get_service_file_cache_path() names
  // at that moment, so the service folders have to be pointed into the sandbox first. The daemon
  // comes last, when the state it serves is in place.
  void SetUp() override {
    sandbox_ = std::make_unique<testing::SettingsSandbox>();
    testing::use_service_folders(*sandbox_);
    // The download messages expected by the tests contain this same name; the raw content test
    // repeats its checks with a second value.
    sandbox_->set_env("SERVICE_FRONTEND", "Ondrel");
    config::update_task_config(all_task_switches_on());
    clear_stores();
    daemon_ = std::make_unique<FakeExtractDaemon>(socket_dir_ / "daemon.sock");
  }
  // The daemon stops first, then the stores are emptied while the sandbox still decides which
  // cache folder is deleted. The switches are put back because one test turns them off. A test may
  // already have reset daemon_; resetting an empty pointer does nothing.
  void TearDown() override {
    daemon_.reset();
    clear_stores();
    config::update_task_config(all_task_switches_on());
    sandbox_.reset();
  }
  // Besides SetUp and TearDown, the raw content test calls this between its two rounds, so that
  // the second one starts without files, progress or unpacked content from the first.
  static void clear_stores() {
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
    ai_service_common::utils::FileUtils::delete_directory(ai_service_common::utils::get_service_file_cache_path());
  }

  // Tests also pass a throwaway file such as content(id, "pdf", {}) to find the folder of one that
  // ran with other kinds, so they rely on the kinds having no influence on the path.
  static fs::path cache(const models::FileTaskBase& file) {
    return managers::FileTaskWrapper(file).get_file_cache_path();
  }
  // Asks a fresh wrapper around the test's own const file, so a path found here was not written
  // into that object by the task. It is empty for a file that got none, like the video in the
  // office test.
  static std::optional<std::string> path_of(const models::FileTaskBase& file) {
    return managers::FileTaskWrapper(file).file_path();
  }

  // The two lists are independent: a run can fill both, and with the document tasks switched off a
  // file appears in neither.
  struct Outcome {
    std::vector<models::TaskInfo> records;
    std::vector<models::FileFailureDetail> failures;
  };
  // Queues the files and runs one record of them against the stub daemon (or `socket`).
  Outcome run(const std::vector<models::FileTaskBase>& files, std::optional<fs::path> socket = std::nullopt) {
    // Files are added to whatever the queue already holds. Tests that run an id again call
    // clear_files() before the next run().
    managers::get_file_queue_manager().add_files(files);
    models::TaskInfo record;
    record.task_type = TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK;
    for (const auto& file : files) record.files.insert(file);
    // OpenTask makes _run() callable from here, so this helper gets the failures as a return
    // value. Recording them as progress is left to run(), which the last test goes through.
    OpenTask task(record);
    // The argument of value_or is evaluated even when a socket is given, so daemon_ must exist in
    // either case. The test of an absent socket therefore keeps its daemon running although the
    // task does not talk to it.
    task.unix_socket_path = socket.value_or(daemon_->socket_path()).string();
    task.archive_limits = archive_limits_;
    task.max_content_info_bytes = max_content_info_bytes_;
    auto result = task._run();
    // Success is about the task and not about its files: it is expected to hold even when every
    // file of the record fails, with the details in failed_file_list.
    EXPECT_TRUE(result.success);
    return {task.get_new_subtasks(), std::move(result.failed_file_list)};
  }

  // A file whose extraction fails.
  struct ExtractionFailure {
    std::string id;
    FakeReply reply;
    std::string message;  // the start of its log line after "Failed to extract file <id>: "
  };
  // Runs a file per case, and a good one at index `good_at` among them: each case fails
  // with 8 and logs its message, in order; only the good one is dispatched. The files run.
  std::vector<models::FileTaskBase> expect_each_fails_with_8(const std::vector<ExtractionFailure>& cases,
                                                             std::size_t good_at);

  std::optional<std::string> run_with_big_member(const std::function<std::optional<std::string>()>& limit,
                                                 std::string& why);

  // The bounds run() gives its task: the service's own unless a test makes them small.
  utils::archive::ExtractionLimits archive_limits_;
  std::uintmax_t max_content_info_bytes_ = KestrovaContentExtractAndDispatchTask::kMaxContentInfoBytes;

  // Declared before daemon_, so the folder exists before the socket is made and is removed after
  // the daemon is gone. Tests also put files here that must lie outside the cache folders.
  testing::TempDir socket_dir_;
  std::unique_ptr<testing::SettingsSandbox> sandbox_;
  std::unique_ptr<FakeExtractDaemon> daemon_;
};

TEST_F(KestrovaContentExtractAndDispatchTaskTest,
       EachFileIsOnePostOfIdTypeAndPayloadInThisOrderWithNullsForWhatIsUnset) {
  // The profile is looked up by the task's class name and is shared with other tests in the
  // process, so its counters may start above zero. The test therefore compares differences with
  // the values read before the run.
  auto& profile =
      ai_service_common::utils::get_profiler(std::string(KestrovaContentExtractAndDispatchTask::class_name)).profile();
  const auto count = [&](const std::string& tag) { return profile.snapshot().get("fn:invocation_count:" + tag); };
  const double downloads = count("download_file_from_api");
  const double unpackings = count("extract_compressed_file");

  // The three files stop at different points: c1 goes through, c2 fails at the download and c3 is
  // downloaded but is no tar. That makes two finished downloads (c1 and c3) and one finished
  // unpacking (c1), the +2 and +1 expected at the end.
  const auto typed = content("c1", "pdf", {FileTaskType::DOCUMENT_TEXT});
  const auto bare = content("c2", std::nullopt, {FileTaskType::DOCUMENT_TEXT});
  const auto no_tar = content("c3", "pdf", {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("c1", archive_with_info(info("pdf")));
  daemon_->reply_for("c2", FakeReply::json({{"error", "extraction failed"}}, 500));
  daemon_->reply_for("c3", FakeExtractDaemon::archive("no tar"));
  run({typed, bare, no_tar});

  const auto requests = daemon_->peer().requests();
  // A fatal check, because the bodies below are read by index. Requests arrive in the order of the
  // record, so index 0 is c1 and index 1 is c2.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/files/extract");
    EXPECT_EQ(request.content_type, "application/json");
  }
  // Compared as text and not as parsed JSON, which pins the order of the keys, the lack of spaces
  // and the explicit nulls.
  EXPECT_EQ(requests[0].body, R"({"id":"c1","type":"pdf","payload":"payload of c1"})");
  EXPECT_EQ(requests[1].body, R"({"id":"c2","type":null,"payload":null})");
  // Only the calls that succeeded are counted.
  EXPECT_EQ(count("download_file_from_api"), downloads + 2);
  EXPECT_EQ(count("extract_compressed_file"), unpackings + 1);
}

// The cases follow the stages a file passes: the download, the unpacking of the archive, then the
// reading of info.json and the paths inside it. A failure at any of them must give the same status
// and must not stop the files behind it.
TEST_F(KestrovaContentExtractAndDispatchTaskTest, ExtractionFailuresAreStatus8WithTheirMessagesWhileTheOtherFilesGoOn) {
  const auto archive_path = [](const std::string& id) {
    return (cache(content(id, "pdf", {})) / "output.tar.gz").string();
  };
  const auto info_path = [](const std::string& id) { return (cache(content(id, "pdf", {})) / "info.json").string(); };
  // Outside every cache folder: a file a hard link could reach, a name a member could take.
  const fs::path secret = socket_dir_ / "secret";
  testing::write_file(secret, "secret");
  // Used as the absolute name of an archive member. The file must not exist after the run, since
  // an absolute name would place it outside the cache folder.
  const fs::path planted = socket_dir_ / "planted-absolute";
  // Adds a harmless member behind the refused one. If late.txt turned up on disk, unpacking would
  // have gone on past the member that should have ended it.
  const auto hostile = [](TarArchiveBuilder tar) {
    return FakeExtractDaemon::archive(tar.file("late.txt", "never").bytes());
  };
  // The start shared by the three download failures; what follows it tells an HTTP status from a
  // connection that broke off.
  const std::string download =
      "Failed to download file content from Ondrel File Content Extraction API (unix socket): ";
  const std::vector<ExtractionFailure> cases = {
      {"status-500", FakeReply::json({{"error", "extraction failed"}}, 500),
       "Failed to extract file status-500: " + download + "500 Server Error"},
      {"status-404", FakeReply::json({{"error", "no such content"}}, 404),
       "Failed to extract file status-404: " + download + "404 Client Error"},
      {"broken-off", FakeReply::closed_connection(),
       "Failed to extract file broken-off: " + download + "POST http+unix://"},
      {"no-tar", FakeExtractDaemon::archive("just text"),
       "Failed to extract file no-tar: Failed to extract tar archive " + archive_path("no-tar") + ": "},
      {"climbing",
       FakeExtractDaemon::archive(TarArchiveBuilder().file("info.json", info("pdf")).file("../x", "x").bytes()),
       "Failed to extract file climbing: Failed to extract tar archive " + archive_path("climbing") + ": member ../x"},
      {"absolute", hostile(TarArchiveBuilder().file("info.json", info("pdf")).file(planted.string(), "x")),
       "Failed to extract file absolute: Failed to extract tar archive " + archive_path("absolute") + ": member " +
           planted.string() + " has an absolute name"},
      {"link-out", hostile(TarArchiveBuilder().symlink("out", "../../..").file("out/planted", "x")),
       "Failed to extract file link-out: Failed to extract tar archive " + archive_path("link-out") +
           ": symbolic link out points outside the folder"},
      {"link-absolute", hostile(TarArchiveBuilder().symlink("passwd", "/etc/passwd")),
       "Failed to extract file link-absolute: Failed to extract tar archive " + archive_path("link-absolute") +
           ": symbolic link passwd points to the absolute path /etc/passwd"},
      {"hardlink-out", hostile(TarArchiveBuilder().hardlink("h", secret.string())),
       "Failed to extract file hardlink-out: Failed to extract tar archive " + archive_path("hardlink-out") +
           ": hard link h does not point to a file of the archive"},
      {"fifo", hostile(TarArchiveBuilder().fifo("pipe")),
       "Failed to extract file fifo: Failed to extract tar archive " + archive_path("fifo") +
           ": member pipe is a FIFO"},
      {"no-info", FakeExtractDaemon::archive(TarArchiveBuilder().file("other.json", "{}").bytes()),
       "Failed to parse Kestrova content info from " + info_path("no-info") + ": File "},
      {"not-json", archive_with_info("{not json"),
       "Failed to parse Kestrova content info from " + info_path("not-json")},
      {"invalid", archive_with_info(R"({"index_content_type": "book", "blocks": []})"),
       "Failed to parse Kestrova content info from " + info_path("invalid")},
      {"image-out", archive_with_info(info("pdf", {image_block("../../elsewhere/x.png")})),
       "Path ../../elsewhere/x.png in info.json leads outside the file's cache folder"},
      {"raw-out", archive_with_info(info("image", {raw_block("../x.jpg")})),
       "Path ../x.jpg in info.json leads outside the file's cache folder"},
      {"raw-beside-text", archive_with_info(info("image", {raw_block("x.jpg"), text_block("t")})),
       "Raw file should have exactly one block"},
  };
  // Index 3 puts the good file between broken-off and no-tar, so it has failing neighbours on both
  // sides: download failures before it and archive failures after it.
  const auto files = expect_each_fails_with_8(cases, 3);
  // Nothing outside the cache folders; inside them no link leading out, no special file.
  const fs::path cache_root =
      ai_service_common::utils::resolve_path(ai_service_common::utils::get_service_file_cache_path());
  // The walk starts one level above the cache root, so that members which climbed out of it are
  // seen too. By default the iterator does not enter linked directories, so a link is examined as
  // an entry and not followed.
  for (auto it = fs::recursive_directory_iterator(cache_root.parent_path()); it != fs::recursive_directory_iterator();
       ++it) {
    // symlink_status() describes the link itself. status() would follow it and report the target,
    // and the link check below would not match.
    const auto status = it->symlink_status();
    EXPECT_TRUE(fs::is_regular_file(status) || fs::is_directory(status) || fs::is_symlink(status)) << it->path();
    EXPECT_NE(it->path().filename(), "planted");
    EXPECT_NE(it->path().filename(), "late.txt");
    if (fs::is_symlink(status)) {
      // read_symlink() gives the target as written, which for a relative link counts from the
      // link's own folder. An absolute target replaces the left side of the slash operator. The
      // weakly canonical form also works when the target does not exist.
      const fs::path real = fs::weakly_canonical(it->path().parent_path() / fs::read_symlink(it->path()));
      EXPECT_TRUE(ai_service_common::utils::is_within(real, cache_root)) << it->path();
    }
  }
  EXPECT_FALSE(fs::exists(planted));
  // A hard link made anywhere to this file would raise the count to 2, so this check needs no
  // search for the link's name.
  EXPECT_EQ(fs::hard_link_count(secret), 1u);
  // The returned list includes the good file, so the downloaded archive has to be gone after a
  // success as well as after a failure.
  for (const auto& file : files) EXPECT_FALSE(fs::exists(cache(file) / "output.tar.gz")) << file.uuid;
}

// Builds the expected failures in the order of the cases and leaves the good file out of them, so
// a failure reported twice, missing or out of order breaks the comparison.
std::vector<models::FileTaskBase> KestrovaContentExtractAndDispatchTaskTest::expect_each_fails_with_8(
    const std::vector<ExtractionFailure>& cases, std::size_t good_at) {
  std::vector<models::FileTaskBase> files;
  std::vector<std::string> expected_failures;
  for (const auto& c : cases) {
    files.push_back(content(c.id, "pdf", {FileTaskType::DOCUMENT_TEXT}));
    daemon_->reply_for(c.id, c.reply);
    expected_failures.push_back(c.id + " 8 document_text");
  }
  // good_at may be at most cases.size(); that value appends the good file at the end, as the test
  // of the bounds does.
  files.insert(files.begin() + static_cast<std::ptrdiff_t>(good_at), content("good", "pdf", {FileTaskType::DOCUMENT_TEXT}));
  daemon_->reply_for("good", archive_with_info(info("pdf", {text_block("hello")})));

  // Opened right before the run, so the lines counted below belong to it. One error line per case
  // is expected and none for the good file.
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto outcome = run(files);

  EXPECT_EQ(listed(outcome.failures), expected_failures);
  EXPECT_THAT(listed(outcome.records), ElementsAre("document_text_merge_task good(document_text)",
                                                     "document_text_index_task good(document_text)"));
  const auto errors = log.messages(LogLevel::ERROR);
  EXPECT_EQ(errors.size(), cases.size());
  // The size check above does not end the test, so the loop stops at the shorter list instead of
  // reading past it when the counts differ.
  for (std::size_t i = 0; i < std::min(cases.size(), errors.size()); ++i) {
    // The task's own prefix comes first and the case's message second. Download and unpacking
    // messages name the file again, so "Failed to extract file fifo: " appears twice in that line,
    // while the messages about info.json follow the prefix directly.
    EXPECT_THAT(errors[i], StartsWith("Failed to extract file " + cases[i].id + ": " + cases[i].message));
  }
  return files;
}

// A file whose archive holds 1 MiB of zeros (compressed to a few KiB, downloaded whole) in a
// child process after `limit` (the child's alone), and a good one: the failures, the records,
// whether the large member is left, and the error lines. Nothing when `limit` cannot be set
// here (the report then says why).
std::optional<std::string> KestrovaContentExtractAndDispatchTaskTest::run_with_big_member(
    const std::function<std::optional<std::string>()>& limit, std::string& why) {
  // The disk's own refusal is what is looked at: no free space is kept back.
  archive_limits_.keep_free_bytes = 0;
  const auto big = content("big", "pdf", {FileTaskType::DOCUMENT_TEXT});
  const auto good = content("good", "pdf", {FileTaskType::DOCUMENT_TEXT});
  // SetUp deleted the cache folder, and one of the callers mounts a file system on it, which needs
  // an existing directory.
  fs::create_directories(ai_service_common::utils::get_service_file_cache_path());
  daemon_.reset();  // the child serves its own: no thread of the parent runs at the fork
  // The child works on its own copy of the fixture, so what it learns comes back as this string
  // and its daemon_ is not seen here. In the parent daemon_ stays empty afterwards, which means
  // run() cannot be called again in the same test.
  const std::string report = ai_service::testing::run_in_child([&] {
    // Applied before the daemon starts and before anything is written. An empty result means the
    // limit is in force; otherwise it holds the reason, which travels back behind a prefix that
    // the parent looks for.
    if (auto refused = limit()) return "unavailable: " + *refused;
    daemon_ = std::make_unique<FakeExtractDaemon>(socket_dir_ / "child.sock");
    // info.json comes first and is small, so it is written before the large member meets the
    // limit. The file then fails because of big.bin and not for want of a parsed document.
    daemon_->reply_for("big", FakeExtractDaemon::archive(TarArchiveBuilder()
                                                             .file("info.json", info("pdf", {text_block("t")}))
                                                             .file("big.bin", std::string(1 << 20, '\0'))
                                                             .bytes()));
    // Handled after the big file. On the small disk it needs room again, so its success also shows
    // that the space taken by the cut-off member was given back.
    daemon_->reply_for("good", archive_with_info(info("pdf", {text_block("hello")})));
    testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
    const auto outcome = run({big, good});
    return fmt::format("{}\n{}\nbig.bin left: {}\n{}", fmt::join(listed(outcome.failures), ", "),
                       fmt::join(listed(outcome.records), ", "), fs::exists(cache(big) / "big.bin"),
                       fmt::join(log.messages(LogLevel::ERROR), "\n"));
  });
  if (report.starts_with("unavailable: ")) {
    why = report;
    return std::nullopt;
  }
  return report;
}

// What run_with_big_member reports when write(2) stopped part-way through the large member.
void expect_big_member_failed_and_removed(const std::string& report) {
  // Both callers share this check, although the system's reason differs between a full disk and a
  // file size limit. The text is therefore matched up to the archive path, and the member's name
  // separately, leaving out the reason after it.
  EXPECT_THAT(report, StartsWith("big 8 document_text\n"
                                 "document_text_merge_task good(document_text), "
                                 "document_text_index_task good(document_text)\n"
                                 "big.bin left: false\n"
                                 "Failed to extract file big: Failed to extract file big: Unexpected error while "
                                 "extracting tar archive "));
  EXPECT_THAT(report, HasSubstr("member big.bin was not written whole: "));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, AMemberThatDoesNotFitOnTheDiskFailsItsFileWith8AndIsRemoved) {
  // The cache folders on a file system of 256 KiB.
  std::string why;
  // The member has 1,048,576 bytes and the file system 262,144, so the write must run out of room
  // part-way.
  const auto report = run_with_big_member(
      [] {
        return ai_service::testing::mount_small_file_system(ai_service_common::utils::get_service_file_cache_path(),
                                                            256 * 1024);
      },
      why);
  // Mounting may be impossible where the tests run, so this is a skip. The file size test below
  // uses a limit that reports no refusal, which is why a missing report there is a failure.
  if (!report) GTEST_SKIP() << "no small file system here: " << why;
  expect_big_member_failed_and_removed(*report);
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, AMemberCutShortByTheFileSizeLimitFailsItsFileWith8AndIsRemoved) {
  // The limit is lifted after the write it cut short, like a disk on which space came free
  // again: the later writes of the member go through, and only the refused one tells.
  std::string why;
  const auto report = run_with_big_member(
      [] {
        // The limit is 524,388 bytes. A writer whose chunks divide 512 KiB begins one at 524,288
        // and gets just 100 bytes of it stored, so write(2) returns a short count there instead of
        // an error. Code that looks only for errors would miss it.
        ai_service::testing::limit_file_size_until_refused(512 * 1024 + 100);
        return std::optional<std::string>();
      },
      why);
  ASSERT_TRUE(report) << why;
  expect_big_member_failed_and_removed(*report);
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, FilesOfTheDaemonPastTheirBoundsFailWith8AndLeaveNothingBehind) {
  // An archive may write 65,536 bytes here and info.json may have 1,024. No free space is kept
  // back, so how full the disk is does not decide the outcome.
  archive_limits_ = {.max_bytes = 64 * 1024, .keep_free_bytes = 0};
  max_content_info_bytes_ = 1024;
  const auto path_in_cache = [](const std::string& id, const std::string& name) {
    return (cache(content(id, "pdf", {})) / name).string();
  };
  // Valid parsed documents, so that only a bound can fail them.
  const std::string padded = info("pdf", {text_block("t")}) + std::string(2048, ' ');
  // Each case trips a different check. The 102,400 bytes of big.bin exceed what the archive may
  // write; 2,048 trailing spaces make info.json too large while it stays valid JSON; and
  // linked-info points to a valid document in its own archive, which unpacking accepts and the
  // read of info.json refuses.
  const std::vector<ExtractionFailure> cases = {
      {"large-archive",
       FakeExtractDaemon::archive(TarArchiveBuilder()
                                      .file("info.json", info("pdf", {text_block("t")}))
                                      .file("media/big.bin", std::string(100 * 1024, 'z'))
                                      .file("after.txt", "a")
                                      .bytes()),
       "Failed to extract file large-archive: Failed to extract tar archive " +
           path_in_cache("large-archive", "output.tar.gz") +
           ": member media/big.bin (102400 bytes) takes the archive past the 65536 bytes it may write"},
      {"large-info", archive_with_info(padded),
       fmt::format("Failed to parse Kestrova content info from {0}: File {0} is larger than 1024 bytes.",
                   path_in_cache("large-info", "info.json"))},
      {"linked-info",
       FakeExtractDaemon::archive(
           TarArchiveBuilder().file("real.json", info("pdf", {text_block("t")})).symlink("info.json", "real.json").bytes()),
       fmt::format("Failed to parse Kestrova content info from {0}: File {0} is a symbolic link",
                   path_in_cache("linked-info", "info.json"))},
  };
  // The good file goes last, so files.front() below is large-archive. It also shows that an
  // ordinary archive still fits within the tightened limits.
  const auto files = expect_each_fails_with_8(cases, cases.size());
  // The archive past its bound left nothing of itself in the cache folder.
  std::vector<std::string> left;
  // The iterator throws on a missing folder, so the cache folder itself has to remain. info.json,
  // which stood before the refused member, and after.txt, which stood behind it, must both be
  // absent.
  for (const auto& entry : fs::recursive_directory_iterator(cache(files.front()))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left, IsEmpty());

  // The download itself keeps the free space: no disk has this much.
  managers::get_file_queue_manager().clear_files();
  // Only this limit changes. Now the write of output.tar.gz is refused before unpacking begins,
  // and the expected message names that file and not a member.
  archive_limits_.keep_free_bytes = std::numeric_limits<std::uintmax_t>::max();
  const auto no_room = content("no-room", "pdf", {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("no-room", archive_with_info(info("pdf", {text_block("t")})));
  // The capture inside expect_each_fails_with_8 ended when it returned, so this run needs its own.
  testing::LogCapture download_log(ai_service::utils::logger::get_scheduler_logger().name());
  EXPECT_THAT(listed(run({no_room}).failures), ElementsAre("no-room 8 document_text"));
  EXPECT_THAT(download_log.messages(LogLevel::ERROR),
              ElementsAre(fmt::format("Failed to extract file no-room: Failed to extract file no-room: Writing {} would "
                                      "leave less than {} bytes free on its disk: {}",
                                      path_in_cache("no-room", "output.tar.gz"), archive_limits_.keep_free_bytes,
                                      std::generic_category().message(ENOSPC))));
  EXPECT_FALSE(fs::exists(cache(no_room) / "output.tar.gz"));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, AParsedDocumentOfGigabytesInAFewKilobytesIsRefusedUnread) {
  // A sparse info.json of 2 GiB: the archive stores its first bytes only, the unpacked file
  // takes no disk, and the service's own bounds let it through up to the read.
  constexpr std::uint64_t kSize = std::uint64_t{2} << 30;
  const auto huge = content("huge", "pdf", {FileTaskType::DOCUMENT_TEXT});
  const std::string archive =
      TarArchiveBuilder().sparse_file("info.json", info("pdf", {text_block("t")}), kSize).bytes();
  // Shows that the download is small, under 16,384 bytes, while the member claims 2,147,483,648. A
  // test archive that really carried the data would prove nothing about sparse files.
  ASSERT_LT(archive.size(), 16u * 1024);
  daemon_->reply_for("huge", FakeExtractDaemon::archive(archive));
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  EXPECT_THAT(listed(run({huge}).failures), ElementsAre("huge 8 document_text"));
  const std::string info_path = (cache(huge) / "info.json").string();
  // The exact text tells where the refusal happened: it names info.json and the size allowed for
  // it. Had unpacking refused the member, the message would speak of the tar archive.
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              ElementsAre(fmt::format("Failed to extract file huge: Failed to parse Kestrova content info from {0}: "
                                      "File {0} is larger than {1} bytes.",
                                      info_path, KestrovaContentExtractAndDispatchTask::kMaxContentInfoBytes)));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, AMissingDaemonAndAStaleParsedDocumentFailTheFile) {
  const auto file = content("c1", "pdf", {FileTaskType::DOCUMENT_TEXT});
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  // Nothing listens on this path, so the connection fails and the file ends with the same status
  // as an HTTP error would give it.
  EXPECT_THAT(listed(run({file}, socket_dir_ / "absent.sock").failures), ElementsAre("c1 8 document_text"));
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              ElementsAre(StartsWith("Failed to extract file c1: Failed to extract file c1: Failed to download file "
                                     "content from Ondrel File Content Extraction API (unix socket): ")));

  // An earlier round left its parsed document (keep_file_cache); an archive without one
  // must not reuse it.
  managers::get_file_queue_manager().clear_files();
  // This round succeeds and leaves info.json in the cache folder. Afterwards just the queue is
  // cleared; clear_stores() would delete the folder and with it the leftover the next round
  // depends on.
  daemon_->reply_for("c1", archive_with_info(info("pdf")));
  EXPECT_THAT(run({file}).failures, IsEmpty());
  managers::get_file_queue_manager().clear_files();
  // The archive unpacks without trouble but brings no info.json, so a success here could only come
  // from the earlier round's document.
  daemon_->reply_for("c1", FakeExtractDaemon::archive(TarArchiveBuilder().file("image.png", "png").bytes()));
  EXPECT_THAT(listed(run({file}).failures), ElementsAre("c1 8 document_text"));
  EXPECT_FALSE(fs::exists(cache(file) / "info.json"));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, OfficeContentIsDispatchedByItsTypeWithItsParsedDocumentStored) {
  // Four blocks for four outcomes: a text that stays as it is, an image reached through the link
  // imgs, an image named directly, and an absolute path outside the cache folder.
  const auto pdf = content("report", "pdf", {FileTaskType::DOCUMENT_TEXT, FileTaskType::DOCUMENT_IMAGE_OCR});
  daemon_->reply_for(
      "report", FakeExtractDaemon::archive(
                    TarArchiveBuilder()
                        .file("info.json", info("pdf", {text_block("intro"), image_block("imgs/a.png"),
                                                        image_block("images/b.png"), image_block("/srv/shared/c.png")}))
                        .file("images/a.png", "a")
                        .file("images/b.png", "b")
                        .symlink("imgs", "images")
                        .bytes()));
  const auto text = content("notes", "txt", {FileTaskType::PLAIN_TEXT});
  daemon_->reply_for("notes", archive_with_info(info("plain_text", {text_block("words")})));
  // A raw_file block does not by itself make the content raw: this file is dispatched as a
  // document, and its path is "sheet.osheet", built from id and type, not the unpacked data.bin.
  const auto sheet = content("sheet", "osheet", {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("sheet",
                     FakeExtractDaemon::archive(TarArchiveBuilder()
                                                    .file("info.json", info("spreadsheet", {raw_block("data.bin")}))
                                                    .file("data.bin", "cells")
                                                    .bytes()));
  // Extraction succeeds for this one, but no task takes video content, so the dispatch step
  // reports it with status 1.
  const auto clip = content("clip", "mp4", {FileTaskType::VIDEO_TRANSCRIPTION});
  daemon_->reply_for("clip", archive_with_info(info("video")));
  // Its archive is valid too. What it lacks is the client's type, which gives status 255 instead
  // of the 8 of a failed extraction.
  const auto untyped = content("untyped", std::nullopt, {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("untyped", archive_with_info(info("document", {text_block("x")})));

  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto outcome = run({pdf, text, sheet, clip, untyped});

  // Extraction failures first, in record order, then the dispatch's.
  EXPECT_THAT(listed(outcome.failures), ElementsAre("untyped 255 document_text", "clip 1 video_transcription"));
  // Neither of the two failures is logged as an error, unlike the extraction failures of the other
  // tests.
  EXPECT_THAT(log.messages(LogLevel::ERROR), IsEmpty());
  // Sorted, so the test does not depend on the order in which records are created. Nine are
  // expected: five for the report (two for its text, three for its images) and two each for the
  // sheet and the notes.
  auto records = listed(outcome.records);
  std::sort(records.begin(), records.end());
  EXPECT_THAT(
      records,
      ElementsAre("document_dispatch_image_ocr_task report(document_image_ocr)",
                  "document_image_ocr_index_task report(document_image_ocr)",
                  "document_image_ocr_task report(document_image_ocr)",
                  "document_text_index_task report(document_text)", "document_text_index_task sheet(document_text)",
                  "document_text_merge_task report(document_text)", "document_text_merge_task sheet(document_text)",
                  "plain_text_index_task notes(plain_text)", "plain_text_task notes(plain_text)"));
  EXPECT_EQ(path_of(pdf), "report.pdf");
  EXPECT_EQ(path_of(text), "notes.txt");
  EXPECT_EQ(path_of(sheet), "sheet.osheet");
  EXPECT_EQ(path_of(clip), std::nullopt);

  // The stored paths are resolved ones, so the expected folder is resolved as well; otherwise a
  // link in the temporary folder's own path would make them differ.
  const fs::path report_cache = ai_service_common::utils::resolve_path(cache(pdf));
  const Json stored = Json::parse(testing::read_file(cache(pdf) / "document_task_base.ttr"));
  EXPECT_EQ(stored["index_content_type"], "pdf");
  ASSERT_EQ(stored["blocks"].size(), 4u);
  EXPECT_EQ(stored["blocks"][0], text_block("intro"));
  // The block said imgs/a.png, and the stored path has followed the link to images/a.png.
  EXPECT_EQ(stored["blocks"][1]["image_path"], (report_cache / "images" / "a.png").string());
  EXPECT_EQ(stored["blocks"][2]["image_path"], (report_cache / "images" / "b.png").string());
  // An absolute path is the daemon's to give; it is taken as it is.
  EXPECT_EQ(stored["blocks"][3]["image_path"], "/srv/shared/c.png");
  // The plain-text task reads the unpacked document; no stored copy is needed for it, and
  // none is made for raw content.
  EXPECT_TRUE(fs::exists(cache(text) / "info.json"));
  EXPECT_FALSE(fs::exists(cache(clip) / "document_task_base.ttr"));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest,
       RawContentTakesTheUnpackedFileAndImagesGetOnlyOcrAndCaptionsUnderAnyFrontend) {
  for (const std::string frontend : {"Ondrel", "Quorva"}) {
    SCOPED_TRACE(frontend);
    sandbox_->set_env("SERVICE_FRONTEND", frontend);
    clear_stores();
    // The file comes without kinds. The OCR and caption records below therefore follow from the
    // content being an image and not from anything requested with it.
    const auto photo = content("photo", "heic", {});
    // The path contains ".." but comes back to media/p.jpg inside the cache folder, so it is
    // accepted. The decision rests on where the path ends up and not on how it is written.
    daemon_->reply_for(
        "photo", FakeExtractDaemon::archive(TarArchiveBuilder()
                                                .file("info.json", info("image", {raw_block("media/../media/p.jpg")}))
                                                .file("media/p.jpg", "jpeg")
                                                .bytes()));
    const auto outcome = run({photo});
    EXPECT_THAT(outcome.failures, IsEmpty());
    // Raw content gets the full path of its unpacked file, p.jpg here although the client's type
    // is heic. Documents get a bare name such as "report.pdf" instead.
    EXPECT_EQ(path_of(photo), (ai_service_common::utils::resolve_path(cache(photo)) / "media" / "p.jpg").string());
    auto records = listed(outcome.records);
    std::sort(records.begin(), records.end());
    EXPECT_THAT(records,
                ElementsAre("image_caption_index_task photo(image_caption)", "image_caption_task photo(image_caption)",
                            "ocr_index_task photo(image_ocr)", "ocr_task photo(image_ocr)"));
  }
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, WithDocumentTasksOffADocumentGetsNoRecordAndNoFailure) {
  // TearDown switches everything back on, so this setting does not reach the next test.
  config::update_task_config({.ocr_enabled = false, .image_caption_enabled = false, .embedding_enabled = false});
  const auto pdf = content("report", "pdf", {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("report", archive_with_info(info("pdf", {text_block("intro")})));
  testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
  const auto outcome = run({pdf});
  EXPECT_THAT(outcome.records, IsEmpty());
  EXPECT_THAT(outcome.failures, IsEmpty());
  // With neither a record nor a failure, this line is the one sign of what happened to the file.
  // Contains is used because other information lines may be logged too.
  EXPECT_THAT(log.messages(LogLevel::INFO), ::testing::Contains("All document tasks are disabled by configuration"));
}

TEST_F(KestrovaContentExtractAndDispatchTaskTest, ThroughRunAFileOfTwoKindsThatFailsExtractionIsFailedUnderBoth) {
  const auto both = content("both", "jpg", {FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION});
  daemon_->reply_for("both", FakeReply::json({{"error", "extraction failed"}}, 500));
  const auto clip = content("clip", "mp4", {FileTaskType::VIDEO_TRANSCRIPTION, FileTaskType::VIDEO_SCENE_CAPTION});
  daemon_->reply_for("clip", archive_with_info(info("video")));
  const auto fine = content("fine", "pdf", {FileTaskType::DOCUMENT_TEXT});
  daemon_->reply_for("fine", archive_with_info(info("pdf", {text_block("intro")})));
  const std::vector<models::FileTaskBase> files = {both, clip, fine};
  managers::get_file_queue_manager().add_files(files);
  models::TaskInfo record;
  record.task_type = TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK;
  for (const auto& file : files) record.files.insert(file);
  // The plain task class and not OpenTask: run() is the entry point under test, because it turns
  // the returned failures into stored progress. The archive limits stay at the task's own values.
  KestrovaContentExtractAndDispatchTask task(record);
  task.unix_socket_path = daemon_->socket_path().string();

  // Two of the three files fail, and the run still counts as a success.
  ASSERT_TRUE(task.run());

  // Gives "none" when the id has no progress or none under this kind; the count is checked first
  // because at() throws on a missing key. An entry without an index status reads -1, so "failed 8"
  // needs both the state and the number.
  const auto status = [](const std::string& id, FileTaskType kind) {
    const auto progresses = managers::get_file_progress_manager().get_file_progresses(id);
    if (!progresses || progresses->task_progress_map.count(kind) == 0) return std::string("none");
    const auto& progress = progresses->task_progress_map.at(kind);
    return fmt::format("{} {}", models::to_string(progress.status),
                       progress.index_status ? static_cast<int>(*progress.index_status) : -1);
  };
  EXPECT_EQ(status("both", FileTaskType::IMAGE_OCR), "failed 8");
  EXPECT_EQ(status("both", FileTaskType::IMAGE_CAPTION), "failed 8");
  // A dispatch failure of several kinds is recorded under the unknown kind, as DispatchTask does.
  EXPECT_EQ(status("clip", FileTaskType::UNKNOWN_TASK_TYPE), "failed 1");
  // A dispatched file has no progress under its kind from this task.
  EXPECT_EQ(status("fine", FileTaskType::DOCUMENT_TEXT), "none");
  // The merge and index records of "fine"; the two failed files add none.
  EXPECT_EQ(listed(task.get_new_subtasks()).size(), 2u);
}

}  // namespace
}  // namespace ai_service::tasks::dispatch
