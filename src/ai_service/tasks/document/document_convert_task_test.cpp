/*
 * Runs the conversion on real folders, JSON files and PNG images in a temporary directory, with
 * sandboxed service folders and a captured log. Most tests go through run(), where a
 * ScriptedConvert returns a folder or throws in place of the desktop client; one keeps the real
 * lookup and answers it from a local TLS peer, and one only builds descriptors. What a conversion
 * did is judged from the failure list, the files on disk, the record read back from the base
 * task's path, and the warnings.
 */
#include "ai_service/tasks/document/document_convert_task.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/models/index_content_info.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/fakes/fake_http_peer.h"
#include "tests/fakes/test_certificates.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_image.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/service_folders.h"
#include "tests/support/service_folders_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ai_service::tasks::document {
namespace {

namespace fs = std::filesystem;
using ai_service_common::models::ImageBlock;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using DocumentPathSource = std::function<std::string(const managers::FileTaskWrapper&)>;

// The conversion with the desktop client's answer given by the test.
class ScriptedConvert : public DocumentConvertTask {
 public:
  // The descriptor is passed in so that a test can bring its own image limit; the base constructor
  // throws if it is not a DocumentConvertTaskClass.
  ScriptedConvert(models::TaskInfo& info, const tasks::TaskClass& cls, DocumentPathSource source)
      : DocumentConvertTask(info, cls), source_(std::move(source)) {}
  using DocumentConvertTask::_run;

 protected:
  // Replaces just the lookup. What the source throws passes through _convert into the handlers of
  // _run, as a real refusal would.
  std::string _get_document_path(const managers::FileTaskWrapper& file) override { return source_(file); }

 private:
  // Test lambdas capture by reference, so the variables they use must live until _run returns.
  DocumentPathSource source_;
};

// The file asks for one kind, DOCUMENT_TEXT. The "orla1" given here is found again as orla_id in
// the request body that the TLS test compares.
models::FileTaskBase document_file(const std::string& uuid) {
  return ai_service::testing::file_task(uuid, models::UuidType::QUORVA_UUID, {models::FileTaskType::DOCUMENT_TEXT},
                                        "orla1");
}

// GoogleTest makes a new fixture object for each test, so the client folder and the captured log
// start afresh.
class DocumentConvertTaskTest : public ::testing::Test {
 protected:

  // A client output folder <client_>/<name> holding final_content.json with a text block and
  // images of the given sizes (named by absolute path inside the folder); returns the folder.
  fs::path client_output(const std::string& name, const std::vector<std::pair<int, int>>& images,
                         const std::string& text = "hello") {
    const fs::path dir = client_ / name;
    fs::create_directories(dir);
    auto blocks = ai_service_common::record::Json::array();
    // The text block comes first, so blocks[0] is text and image i is blocks[i + 1]; without
    // images the document has one block.
    blocks.push_back({{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "text"}, {"text", text}});
    for (std::size_t i = 0; i < images.size(); ++i) {
      // Names follow the position in the list: the third size given becomes img2.png.
      const fs::path image = dir / ("img" + std::to_string(i) + ".png");
      ai_service::testing::write_png(image, images[i].first, images[i].second);
      // The path points into the client's folder, which the move takes away, so a record that kept
      // it would name a file that no longer exists.
      blocks.push_back({{"highlight", {{"page", i}}},
                        {"metadata", nullptr},
                        {"block_type", "image"},
                        {"image_path", image.string()}});
    }
    ai_service::testing::write_file(dir / "final_content.json",
                                    ai_service_common::record::Json{{"index_content_type", "document"},
                                                                    {"blocks", blocks}}
                                        .dump(2));
    return dir;
  }

  // The default descriptor is made once per process and keeps its limit, so a test that needs an
  // exact limit passes its own.
  models::TaskResult run(const std::vector<models::FileTaskBase>& files, const DocumentPathSource& source,
                         const tasks::TaskClass& cls = DocumentConvertTask::task_class()) {
    models::TaskInfo info;
    info.task_type = models::TaskType::DOCUMENT_CONVERT_TASK;
    // The failure list follows the order of insertion here, and tests that index into it rely on
    // that.
    for (const auto& file : files) info.files.insert(file);
    // The task takes info by reference, so info is declared first and outlives it.
    ScriptedConvert task(info, cls, source);
    return task._run();
  }

  static fs::path cache_of(const models::FileTaskBase& file) {
    return managers::FileTaskWrapper(file).get_file_cache_path();
  }
  // Reads through the descriptor of DocumentBaseTask, not that of the conversion, and so also
  // checks that the record lies where later stages look for it.
  static IndexContentInfo stored_document(const models::FileTaskBase& file) {
    return ai_service_common::utils::FileUtils::load_record_object<IndexContentInfo>(
        DocumentBaseTask::task_class().get_result_path(managers::FileTaskWrapper(file)));
  }
  // Skips blocks of other types and keeps the order of the blocks, so a comparison with
  // ElementsAre checks the order too.
  static std::vector<std::string> image_paths(const IndexContentInfo& document) {
    std::vector<std::string> paths;
    for (const auto& block : document.blocks) {
      if (const auto* image = std::get_if<ImageBlock>(&block)) paths.push_back(image->image_path);
    }
    return paths;
  }

  // Must stay above sandbox_, which is a reference into it: members are initialized in the order
  // of their declaration.
  ai_service::testing::ServiceFoldersSandbox folders_;
  ai_service::testing::SettingsSandbox& sandbox_ = folders_.settings();
  ai_service::testing::TempDir client_;
  ai_service::testing::LogCapture log_{ai_service::utils::logger::get_scheduler_logger().name()};
};

TEST_F(DocumentConvertTaskTest, MovesTheClientFolderRebasesAndKeepsTheLargestImages) {
  const auto file = document_file("doc-1");
  // 63x63 is too small; of the other three the limit keeps two.
  const fs::path out = client_output("out", {{100, 100}, {63, 63}, {300, 300}, {200, 200}});
  // Read before the run because the move takes the file away. The comparison after it shows that
  // the JSON file itself stays as written; the new paths go into the stored record.
  const std::string final_content = ai_service::testing::read_file(out / "final_content.json");
  // The third argument chooses the constructor with a given limit, so the settings play no part in
  // this test.
  const tasks::TaskClassOf<DocumentConvertTask, DocumentConvertTaskClass> limit_two(
      DocumentConvertTask::class_name, models::TaskType::DOCUMENT_CONVERT_TASK, 2);

  const auto result = run({file}, [&](const auto&) { return out.string(); }, limit_two);

  EXPECT_TRUE(result.success);
  EXPECT_THAT(result.failed_file_list, IsEmpty());
  // The client's folder is moved, not copied, so nothing may be left at its old place.
  EXPECT_FALSE(fs::exists(out));
  const fs::path document_dir = cache_of(file) / "document";
  EXPECT_EQ(ai_service::testing::read_file(document_dir / "final_content.json"), final_content);
  const auto stored = stored_document(file);
  // Five blocks went in, one text and four images. A dropped image takes its block along, and text
  // does not count toward the limit, which leaves 1 + 2 = 3.
  EXPECT_EQ(stored.blocks.size(), 3u);
  // The areas are 10000, 3969, 90000 and 40000, so a limit of 2 keeps img2 and img3.
  EXPECT_THAT(image_paths(stored),
              ElementsAre((document_dir / "img2.png").string(), (document_dir / "img3.png").string()));
  // The images of dropped blocks stay.
  EXPECT_TRUE(fs::exists(document_dir / "img0.png"));
  EXPECT_TRUE(fs::exists(document_dir / "img1.png"));
  EXPECT_THAT(log_.messages(LogLevel::WARNING), IsEmpty());
}

TEST_F(DocumentConvertTaskTest, ASecondConversionReplacesTheFolderOfTheFirst) {
  const auto file = document_file("doc-2");
  const fs::path first = client_output("first", {{100, 100}}, "old text");
  // Asserted, not just expected: the rest of the test means something only if the first folder
  // really reached the cache.
  ASSERT_TRUE(run({file}, [&](const auto&) { return first.string(); }).failed_file_list.empty());
  const fs::path second = client_output("second", {{200, 200}, {300, 300}}, "new text");

  const auto result = run({file}, [&](const auto&) { return second.string(); });

  EXPECT_THAT(result.failed_file_list, IsEmpty());
  const fs::path document_dir = cache_of(file) / "document";
  // Neither name may appear below "document": a folder moved into an existing one would show up
  // there under its own name.
  EXPECT_FALSE(fs::exists(document_dir / "first"));
  EXPECT_FALSE(fs::exists(document_dir / "second"));
  EXPECT_THAT(ai_service::testing::read_file(document_dir / "final_content.json"), HasSubstr("new text"));
  const auto stored = stored_document(file);
  EXPECT_EQ(std::get<ai_service_common::models::TextBlock>(stored.blocks[0]).text, "new text");
  // The 200x200 image comes before the larger 300x300 one, so the kept paths stay in document
  // order, not in order of area. Both are kept only if the shared descriptor's limit is at least
  // 2.
  EXPECT_THAT(image_paths(stored),
              ElementsAre((document_dir / "img0.png").string(), (document_dir / "img1.png").string()));
}

TEST_F(DocumentConvertTaskTest, FailuresAreListedPerFileAndTheRunSucceeds) {
  const auto encrypted = document_file("doc-encrypted");
  const auto without_content = document_file("doc-empty");
  const auto missing_folder = document_file("doc-nowhere");
  const auto fine = document_file("doc-fine");
  const fs::path empty = client_ / "empty";
  // The folder exists but has no final_content.json, so it passes the check and the move and fails
  // at the read.
  fs::create_directories(empty / "sub");
  const fs::path out = client_output("fine", {});
  // The answers are functions, not strings, so that the refusal is thrown while _convert asks for
  // the folder and not while the map is built.
  const std::map<std::string, std::function<std::string()>> answers{
      {encrypted.uuid,
       []() -> std::string {
         throw exceptions::FileIndexError(FileIndexStatus::FILE_IS_ENCRYPTED, "File doc-encrypted is encrypted");
       }},
      {without_content.uuid, [&] { return empty.string(); }},
      {missing_folder.uuid, [&] { return (client_ / "nowhere").string(); }},
      {fine.uuid, [&] { return out.string(); }},
  };

  // The good file goes last, so its stored record shows that three failures before it did not end
  // the loop.
  const auto result =
      run({encrypted, without_content, missing_folder, fine}, [&](const auto& f) { return answers.at(f.uuid)(); });

  EXPECT_TRUE(result.success);
  // Asserted because the lines below index into the list.
  ASSERT_EQ(result.failed_file_list.size(), 3u);
  EXPECT_EQ(result.failed_file_list[0].file.uuid, encrypted.uuid);
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::FILE_IS_ENCRYPTED);
  EXPECT_EQ(result.failed_file_list[1].file.uuid, without_content.uuid);
  EXPECT_EQ(result.failed_file_list[1].status, FileIndexStatus::UNKNOWN_ERROR);
  // A folder that is not there is no refusal of the client's: the move fails on it.
  EXPECT_EQ(result.failed_file_list[2].file.uuid, missing_folder.uuid);
  EXPECT_EQ(result.failed_file_list[2].status, FileIndexStatus::UNKNOWN_ERROR);
  // One warning for each unknown error, its trace after ". " on the line; none for the
  // client's refusal.
  const auto warnings = log_.messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("Failed to convert document doc-empty. "
                                                 "ai_service_common::utils::FileNotFoundError: File "));
  EXPECT_THAT(warnings[0], HasSubstr("final_content.json does not exist."));
  EXPECT_THAT(warnings[1], ::testing::StartsWith("Failed to convert document doc-nowhere. std::filesystem::"));
  EXPECT_THAT(warnings[1], HasSubstr("cannot move"));
  // The moved folder stays, and no result file is written for it.
  EXPECT_TRUE(fs::exists(cache_of(without_content) / "document" / "sub"));
  // Saving is the last step of _convert, so a failed read must leave no record behind.
  EXPECT_FALSE(fs::exists(DocumentBaseTask::task_class().get_result_path(managers::FileTaskWrapper(without_content))));
  // The fine document was written without images, so its text block is the one block expected.
  EXPECT_TRUE(stored_document(fine).blocks.size() == 1u);
}

// The conversion runs once for all of a document's kinds, on a copy that carries one of them:
// its status reaches every kind the document asked for, not the copy's alone.
TEST_F(DocumentConvertTaskTest, AFailedConversionFailsEveryKindTheDocumentAskedFor) {
  using K = models::FileTaskType;
  // The queue is shared by the whole process, so it is emptied before the test and again at its
  // end to keep files of other tests apart.
  auto& queue = managers::get_file_queue_manager();
  queue.clear_files();
  const auto asked = ai_service::testing::file_task("doc-kinds", models::UuidType::QUORVA_UUID,
                                                    {K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR}, "orla1");
  queue.add_files(std::vector<models::FileTaskBase>{asked});
  auto copy = asked;
  // The task sees one kind while the queue holds both, so the second kind in the failure below
  // cannot come from the copy.
  copy.tasks = {K::DOCUMENT_TEXT};
  // The first two cases go through the FileIndexError handler of _run, the third through the
  // handler for everything else; both have to report all the kinds.
  const struct {
    std::function<std::string()> answer;
    FileIndexStatus status;
  } cases[] = {
      {[]() -> std::string { throw exceptions::FileIndexError(FileIndexStatus::FILE_IS_ENCRYPTED, "encrypted"); },
       FileIndexStatus::FILE_IS_ENCRYPTED},
      {[]() -> std::string {
         throw exceptions::FileIndexError(FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, "no client");
       },
       FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED},
      {[&] { return (client_ / "nowhere").string(); }, FileIndexStatus::UNKNOWN_ERROR},
  };
  // The same file can be run three times because no case gets as far as moving a folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    const auto result = run({copy}, [&](const auto&) { return c.answer(); });
    ASSERT_EQ(result.failed_file_list.size(), 1u);
    EXPECT_EQ(result.failed_file_list[0].file.tasks, (models::FileTaskTypeSet{K::DOCUMENT_TEXT, K::DOCUMENT_IMAGE_OCR}));
    EXPECT_EQ(result.failed_file_list[0].status, c.status);
  }
  queue.clear_files();
}

// The client writes the parsed document; one planted as a link would have any JSON the
// service can read indexed, or quoted in the log when it does not parse.
TEST_F(DocumentConvertTaskTest, AParsedDocumentThatIsALinkIsRefusedNotReadThroughIt) {
  const auto file = document_file("doc-link");
  // The target is a valid parsed document, so a failure must come from the link and not from its
  // content.
  const fs::path elsewhere = client_ / "elsewhere.json";
  ai_service::testing::write_file(
      elsewhere, R"({"index_content_type":"document","blocks":[{"block_type":"text","text":"not the client's"}]})");
  const fs::path out = client_output("out", {});
  // client_output wrote a regular file under this name, and create_symlink fails on a name that
  // exists, so the file goes first.
  fs::remove(out / "final_content.json");
  fs::create_symlink(elsewhere, out / "final_content.json");

  const auto result = run({file}, [&](const auto&) { return out.string(); });

  ASSERT_EQ(result.failed_file_list.size(), 1u);
  // The folder itself is no link and passes the folder check; the reader refuses the file after
  // the move, and its error is not a FileIndexError.
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::UNKNOWN_ERROR);
  const auto warnings = log_.messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("final_content.json is a symbolic link, not a regular file."));
  // The log may name the link but must not quote what lies behind it.
  EXPECT_THAT(warnings[0], ::testing::Not(HasSubstr("not the client's")));
  EXPECT_FALSE(fs::exists(DocumentBaseTask::task_class().get_result_path(managers::FileTaskWrapper(file))));
}

TEST_F(DocumentConvertTaskTest, AFolderThatMayNotBeMovedIsRefusedAndLeftInPlace) {
  const auto& folders = ai_service::testing::service_folders();
  // A complete output folder, so the link to it can be refused only for being a link.
  const fs::path real = client_output("real", {});
  fs::create_symlink(real, client_ / "link");
  const fs::path inside_root = folders.root / "client_out";
  fs::create_directories(inside_root);
  ai_service::testing::write_file(inside_root / "final_content.json", R"({"index_content_type":"pdf","blocks":[]})");
  // Covers a link, the same link with a trailing slash, the file system root, the service root,
  // its parent, a folder inside it and a folder below the system folder. The slash matters because
  // a path such as "link/" resolves to the directory behind the link, so a simple link test on it
  // would say no. The parent is refused because moving it would take the service root along.
  const std::vector<fs::path> refused{client_ / "link",        (client_ / "link").string() + "/",
                                      "/",                      folders.root,
                                      folders.root.parent_path(), inside_root,
                                      folders.system / "logs"};
  for (const auto& folder : refused) {
    SCOPED_TRACE(folder.string());
    // A capture for each folder, so the count of one warning below does not add up over the
    // rounds.
    ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
    const auto file = document_file("doc-refused");

    const auto result = run({file}, [&](const auto&) { return folder.string(); });

    ASSERT_EQ(result.failed_file_list.size(), 1u);
    EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED);
    const auto warnings = log.messages(LogLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("Refused folder " + folder.string()));
    // No "document" folder means that the refusal came before the move; the uuid can be used again
    // in each round for the same reason.
    EXPECT_FALSE(fs::exists(cache_of(file) / "document"));
  }
  // These three lines check the other half of the refusal: what the client named is still there,
  // the link as well as the content behind it.
  EXPECT_TRUE(fs::is_symlink(client_ / "link"));
  EXPECT_TRUE(fs::exists(real / "final_content.json"));
  EXPECT_TRUE(fs::exists(inside_root / "final_content.json"));
  // This folder lies outside client_, so the temporary directory does not clear it away.
  fs::remove_all(inside_root);
}

TEST_F(DocumentConvertTaskTest, TheDesktopClientIsAskedOverTlsOnQuorvaApiPort) {
  ai_service::testing::TestCertificateAuthority ca;
  const auto credentials = ca.issue_for_loopback();
  ca.write_pem(client_ / "ca.pem");
  // Set before the task runs, so that the certificate the peer shows can be checked against the
  // authority made here.
  sandbox_.set_env("QUORVA_CA_FILE", (client_ / "ca.pem").string());
  const fs::path out = client_output("parsed", {{100, 100}});
  using ai_service::testing::FakeReply;
  const auto refusal = [](int code) {
    return FakeReply::json({{"success", false}, {"error", {{"code", code}, {"message", "no"}}}});
  };
  // The port is fixed because the real lookup asks a fixed address, so nothing else may listen on
  // it while the test runs.
  ai_service::testing::FakeHttpPeer desktop(
      {.port = 7894, .tls = &credentials}, [&](const ai_service::testing::RecordedRequest& request) {
        // The body is form-encoded, so %3A stands for the colon in "id:doc-enc". The closing &
        // makes the whole id match, not just its beginning.
        if (request.body.find("id%3Adoc-enc&") != std::string::npos) return refusal(1001);
        if (request.body.find("id%3Adoc-big&") != std::string::npos) return refusal(1002);
        if (request.body.find("id%3Adoc-other&") != std::string::npos) return refusal(7);
        // Reached by doc-ok alone, which matters because the folder can be moved only once.
        return FakeReply::json({{"success", true}, {"data", {{"output_folder", out.string()}}}});
      });
  const auto parsed_file = document_file("doc-ok");
  models::TaskInfo info;
  info.task_type = models::TaskType::DOCUMENT_CONVERT_TASK;
  for (const auto& uuid : {"doc-enc", "doc-big", "doc-other", "doc-ok"}) info.files.insert(document_file(uuid));
  // Unlike ScriptedConvert, this leaves _get_document_path as it is, so the request really goes
  // out.
  ai_service::testing::WithOpenRun<DocumentConvertTask> task(info);

  const auto result = task._run();

  EXPECT_TRUE(result.success);
  std::vector<std::string> failed;
  for (const auto& failure : result.failed_file_list) {
    failed.push_back(failure.file.uuid + " " + std::to_string(static_cast<int>(failure.status)));
  }
  // The client's code 1001 comes out as status 10, 1002 as 11 and 7 as 5. The failures keep the
  // order in which the files were inserted.
  EXPECT_THAT(failed, ElementsAre("doc-enc 10", "doc-big 11", "doc-other 5"));
  // A refusal by the client arrives as a FileIndexError, for which _run logs nothing.
  EXPECT_THAT(log_.messages(LogLevel::WARNING), IsEmpty());
  // One request for each file, with no second try after a refusal; the fourth, at index 3, is the
  // one for doc-ok.
  ASSERT_EQ(desktop.requests().size(), 4u);
  EXPECT_EQ(desktop.requests()[3].body,
            "api=KEST.Quorva.Files&method=parse_office_file&version=1&path=id%3Adoc-ok&orla_id=orla1");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_THAT(image_paths(stored_document(parsed_file)),
              ElementsAre((cache_of(parsed_file) / "document" / "img0.png").string()));
}

TEST_F(DocumentConvertTaskTest, TheImageLimitComesFromTheSettingsWhenTheClassIsMade) {
  struct Case {
    std::string value;
    std::int64_t limit;
    std::size_t warnings;
  };
  // "0" and "-2" give the same limit; only the warning tells them apart.
  for (const Case& c : {Case{"3", 3, 0}, Case{"0", 0, 0}, Case{"-2", 0, 1}}) {
    SCOPED_TRACE(c.value);
    // Has to come before the descriptor is made, since its constructor reads the setting once.
    sandbox_.set_env("MAX_DOCUMENT_IMAGES", c.value);
    ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());
    // Built directly, not taken from task_class(), whose static object would keep the limit of its
    // first use through all three cases.
    const DocumentConvertTaskClass cls(DocumentConvertTask::class_name, models::TaskType::DOCUMENT_CONVERT_TASK);
    EXPECT_EQ(cls.image_limit(), c.limit);
    EXPECT_EQ(log.messages(LogLevel::WARNING).size(), c.warnings);
  }
}

}  // namespace
}  // namespace ai_service::tasks::document
