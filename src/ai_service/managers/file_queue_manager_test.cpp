/*
 * Drives a file queue through its public calls and compares what it answers with the JSON it
 * leaves on disk, so that held state and saved state are checked against each other. Every test
 * works in its own temporary folder with a scripted information source, which counts lookups and
 * can be made to fail. Building a second queue over the same folder stands for a restart: it knows
 * only what the first one saved. Refusals are checked for their exception type and also for what
 * stays queued afterwards.
 */
#include "ai_service/managers/file_queue_manager.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using ai_service_common::exceptions::ErrorCode;
using ai_service_common::exceptions::ServiceError;
using ai_service_common::record::Json;
using models::FileTaskBase;
using models::FileTaskType;
using models::UuidType;
using testing::file_task;
using testing::path_task;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::EndsWith;

using ai_service::testing::kOcr;
using ai_service::testing::kCaption;

// The queue keeps references to the source and the log, so both are fixture members: they outlive
// the queues, which are locals or temporaries of a test body. gtest builds a new fixture for each
// test, so no queue file carries over from one test to the next.
class FileQueueManagerTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScriptedFileInfoSource source_;
  testing::LogCapture log_;

  // The queue can't be copied, yet it can be returned by value because the returned temporary is
  // constructed directly in the caller's variable. Each call loads whatever file is in the folder
  // at that moment, so a test that needs a prepared file must write it first.
  FileQueueManager make_queue(bool ignore_load_failed = false) {
    return FileQueueManager(dir_.path(), ignore_load_failed, source_, log_.logger());
  }
  fs::path queue_file() const { return dir_ / "indexing_file_queue"; }
  // The queued uuids in queue order, as the file on disk holds them.
  std::vector<std::string> saved_ids() const {
    // The order check relies on the parsed object iterating in document order rather than sorted
    // by key; sorting would hide a queue that saved its entries in the wrong order.
    const Json saved = Json::parse(read_file(queue_file()));
    std::vector<std::string> ids;
    for (const auto& [id, entry] : saved["files"].items()) ids.push_back(id);
    return ids;
  }
  static std::vector<std::string> ids_of(const std::vector<FileTaskWrapper>& files) {
    std::vector<std::string> ids;
    for (const auto& file : files) ids.push_back(file.uuid);
    return ids;
  }
};

// Compares the whole text, so indentation, field order, explicit nulls and the absence of a final
// newline are all fixed. sync_id and file_path are null because adding a file resolves neither.
TEST_F(FileQueueManagerTest, FileHasTheRecordFormAndNoTemporaryIsLeft) {
  auto queue = make_queue();
  auto file = path_task("/docs/a.pdf", {FileTaskType::DOCUMENT_TEXT});
  file.type = "pdf";
  queue.add_files(std::vector{file});
  EXPECT_EQ(read_file(queue_file()), R"({
    "files": {
        "/docs/a.pdf": {
            "uuid": "/docs/a.pdf",
            "uuid_type": "path",
            "orla_id": null,
            "tasks": [
                "document_text"
            ],
            "type": "pdf",
            "payload": null,
            "sync_id": null,
            "file_path": null
        }
    },
    "max_queue_size": 64
})");
  // ElementsAre with one name requires exactly one entry in the folder, so any helper file left
  // over from the save would fail the test.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ElementsAre("indexing_file_queue"));
}

TEST_F(FileQueueManagerTest, CapacityCountsEveryFileTaskOfTheRequest) {
  auto queue = make_queue();
  std::vector<FileTaskBase> queued;
  // Stops one short of the capacity of 64, so that the next request can be over the limit by one
  // and the last one can meet it exactly.
  for (int i = 0; i < 63; ++i) queued.push_back(path_task("/f/" + std::to_string(i), {kOcr}));
  queue.add_files(queued);
  const std::string before = read_file(queue_file());

  // Two file tasks naming files already queued still count as two.
  try {
    // 63 queued plus 2 requested is 65, over 64, although merging both would leave the queue at 63
    // files. The check counts file tasks, not the files that would result.
    queue.add_files(std::vector{path_task("/f/0", {kCaption}), path_task("/f/1", {kCaption})});
    ADD_FAILURE() << "queue accepted 65 file tasks";
  } catch (const exceptions::FileQueueFullError& e) {
    EXPECT_EQ(e.status_code(), 429);
    EXPECT_EQ(e.error_code(), ErrorCode::QUEUE_FULL);
    EXPECT_STREQ(e.what(), "FileQueueFullError");
  }
  EXPECT_EQ(queue.size(), 63u);
  EXPECT_EQ(queue.get_file_tasks("/f/0"), models::FileTaskTypeSet{kOcr});
  // The refusal must come before any merge: /f/0 still has its single kind and the file is
  // unchanged byte for byte.
  EXPECT_EQ(read_file(queue_file()), before);

  // Up to exactly the capacity passes.
  queue.add_files(std::vector{path_task("/f/63", {kOcr})});
  EXPECT_EQ(queue.size(), 64u);
}

TEST_F(FileQueueManagerTest, MergeAddsTaskKindsAndKeepsTheEntry) {
  auto queue = make_queue();
  auto first = path_task("/a.jpg", {kOcr});
  first.type = "jpg";
  first.payload = "p1";
  queue.add_files(std::vector{first, path_task("/b.jpg", {kOcr})});
  // Resolving before the merge gives the entry a path to lose: an implementation that replaced the
  // entry instead of merging into it would save file_path as null, and the last check would catch
  // it.
  queue.get_file_path("/a.jpg");  // resolves the path and sync id

  auto again = path_task("/a.jpg", {kOcr, kCaption});
  again.type = "other";
  again.payload = "p2";
  queue.add_files(std::vector{again});

  EXPECT_THAT(ids_of(queue.get_files()), ElementsAre("/a.jpg", "/b.jpg"));
  EXPECT_THAT(saved_ids(), ElementsAre("/a.jpg", "/b.jpg"));
  const auto merged = *queue.get_file("/a.jpg");
  EXPECT_EQ(merged.tasks, (models::FileTaskTypeSet{kOcr, kCaption}));
  EXPECT_EQ(merged.type, "jpg");
  EXPECT_EQ(merged.payload, "p1");
  EXPECT_EQ(Json::parse(read_file(queue_file()))["files"]["/a.jpg"]["file_path"], "/a.jpg");
}

TEST_F(FileQueueManagerTest, AlreadyQueuedListsTheRequestsEntriesThatBroughtNothingNew) {
  auto queue = make_queue();
  queue.add_files(std::vector{path_task("/a", {kOcr, kCaption}), path_task("/b", {kOcr})});

  // The type differs from the queued entry's, so the checks on the listed data can tell the
  // request's file task from the queue's own entry.
  auto a_again = path_task("/a", {kCaption});
  a_again.type = "from the request";
  // Judged one after another against the queue as it then stands: the empty set for /b adds
  // nothing and is listed, the next /b adds a kind and is not, and the second /new meets the entry
  // made by the first. A new file counts as new even with no kinds, so /empty is not listed.
  const std::vector request{
      a_again,                        // nothing new
      path_task("/new", {kOcr}),      // queued
      path_task("/b", {}),            // an empty set brings nothing
      path_task("/b", {kCaption}),    // merged
      path_task("/new", {kOcr}),      // repeats the request's own new file
      path_task("/empty", {}),        // a new file with no kinds is queued
  };
  try {
    queue.add_files(request);
    ADD_FAILURE() << "no 409";
  } catch (const exceptions::FileAlreadyQueuedError& e) {
    EXPECT_EQ(e.status_code(), 409);
    EXPECT_EQ(e.error_code(), ErrorCode::FILE_ALREADY_QUEUED);
    EXPECT_STREQ(e.what(), "FileAlreadyQueuedError");
    const auto* data = e.data()->get<models::FilesAlreadyQueued>();
    ASSERT_NE(data, nullptr);
    std::vector<std::string> listed;
    for (const auto& file : data->files_already_queued) listed.push_back(file.uuid);
    EXPECT_THAT(listed, ElementsAre("/a", "/b", "/new"));
    // Only the requested kind is listed, although the entry for /a holds two.
    EXPECT_EQ(data->files_already_queued[0].tasks, models::FileTaskTypeSet{kCaption});
    EXPECT_EQ(data->files_already_queued[0].type, "from the request");
  }
  EXPECT_THAT(saved_ids(), ElementsAre("/a", "/b", "/new", "/empty"));
  // A new queue reads the kinds back from disk, which shows that the merge was saved before the
  // exception left add_files.
  EXPECT_EQ(make_queue().get_file_tasks("/b"), (models::FileTaskTypeSet{kOcr, kCaption}));
}

TEST_F(FileQueueManagerTest, MismatchedUuidTypeRefusesWithEarlierFileTasksSaved) {
  auto queue = make_queue();
  queue.add_files(std::vector{path_task("123", {kOcr})});
  try {
    // The mismatch sits between two good file tasks to show where processing stops: /before is
    // already queued and gets saved, /after is never reached.
    queue.add_files(std::vector{path_task("/before", {kOcr}), file_task("123", UuidType::QUORVA_UUID, {kOcr}),
                                path_task("/after", {kOcr})});
    ADD_FAILURE() << "no 400";
  } catch (const exceptions::KeyExistsButNotMatchError& e) {
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.error_code(), ErrorCode::KEY_EXISTS_BUT_TYPE_NOT_MATCH);
    EXPECT_STREQ(e.what(), "File already queued with different type, key: 123 UuidType.QUORVA_UUID");
  }
  EXPECT_THAT(saved_ids(), ElementsAre("123", "/before"));
}

TEST_F(FileQueueManagerTest, MismatchedOrlaIdRefusesNamingTheRequestsOrlaId) {
  auto queue = make_queue();
  // File 1 is queued under "A" and file 2 under no orla_id, so the cases cover a missing, a
  // different and an empty id. An empty id does not match an absent one: the third case is
  // refused, and its message ends right after the space.
  queue.add_files(std::vector{file_task("1", UuidType::QUORVA_UUID, {kOcr}, "A"), file_task("2", UuidType::QUORVA_UUID, {kOcr})});
  const struct {
    FileTaskBase request;
    std::string ending;
  } cases[] = {
      {file_task("1", UuidType::QUORVA_UUID, {kCaption}), "key: 1 None"},
      {file_task("1", UuidType::QUORVA_UUID, {kCaption}, "B"), "key: 1 B"},
      {file_task("2", UuidType::QUORVA_UUID, {kCaption}, ""), "key: 2 "},
  };
  // All cases share one queue, which works because a refused file task leaves its entry as it was.
  for (const auto& c : cases) {
    try {
      queue.add_files(std::vector{c.request});
      ADD_FAILURE() << "no 501 for " << c.ending;
    } catch (const exceptions::KeyExistsButOrlaIdNotMatchError& e) {
      EXPECT_EQ(e.status_code(), 501);
      EXPECT_EQ(e.error_code(), ErrorCode::NOT_IMPLEMENT_ERROR);
      EXPECT_THAT(e.what(), EndsWith(c.ending));
      EXPECT_THAT(e.what(), ::testing::StartsWith(
                                "File already queued with different orla_id, server not support that now, key: "));
    }
  }
  EXPECT_EQ(queue.get_file_tasks("1"), models::FileTaskTypeSet{kOcr});
}

TEST_F(FileQueueManagerTest, ReadsHandOutCopies) {
  auto queue = make_queue();
  EXPECT_FALSE(queue.get_file("/x").has_value());
  EXPECT_TRUE(queue.get_files().empty());
  try {
    queue.get_file_tasks("/x");
    ADD_FAILURE() << "no 404";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.status_code(), 404);
    EXPECT_EQ(e.error_code(), ErrorCode::COMMON_ERROR);
    EXPECT_STREQ(e.what(), "File /x not found in file queue");
  }
  queue.add_files(std::vector{path_task("/x", {kOcr})});
  auto files = queue.get_files();
  // Changes the returned wrapper and the returned set, each with a kind of its own; the entry must
  // show neither.
  files[0].tasks.insert(kCaption);
  auto tasks = queue.get_file_tasks("/x");
  tasks.insert(FileTaskType::PLAIN_TEXT);
  EXPECT_EQ(queue.get_file("/x")->tasks, models::FileTaskTypeSet{kOcr});
}

TEST_F(FileQueueManagerTest, DeletesSkipUnknownIdsAndClearKeepsTheStoredCapacity) {
  // A capacity of 3 in the file takes the place of the setting, which makes the limit cheap to
  // reach: three files fill the queue and a fourth is refused.
  write_file(queue_file(), R"({"files": {}, "max_queue_size": 3})");
  auto queue = make_queue();
  EXPECT_EQ(queue.max_queue_size(), 3);
  queue.add_files(std::vector{path_task("/a"), path_task("/b"), path_task("/c")});
  EXPECT_THROW(queue.add_files(std::vector{path_task("/d")}), exceptions::FileQueueFullError);
  queue.delete_file("/nope");
  // The unknown id stands between two queued ones, and the ids are not in queue order, so stopping
  // at the first miss would leave /a behind.
  queue.delete_files({"/c", "/nope", "/a"});
  EXPECT_THAT(saved_ids(), ElementsAre("/b"));
  queue.clear_files();
  EXPECT_EQ(read_file(queue_file()), "{\n    \"files\": {},\n    \"max_queue_size\": 3\n}");
}

TEST_F(FileQueueManagerTest, ResolvesPathAndSyncIdByUuidTypeOnce) {
  source_.answer("q1", {"/Users/me/photo.jpg", 7});
  auto queue = make_queue();
  queue.add_files(std::vector{path_task("/p.jpg", {kOcr}), file_task("q1", UuidType::QUORVA_UUID, {kOcr}, "A"),
                              file_task("k1", UuidType::KESTROVA_CONTENT_UUID, {kOcr}),
                              file_task("/nfs/x.txt", UuidType::TESSEL_NFS_UUID, {kOcr})});
  EXPECT_EQ(queue.get_file_path("/p.jpg"), "/p.jpg");
  EXPECT_EQ(queue.get_file_sync_id("/p.jpg"), 0);
  EXPECT_EQ(queue.get_file_path("/nfs/x.txt"), "/nfs/x.txt");

  // One lookup fills both values: asking for the sync id fetches the path as well, so the path is
  // then read from the entry and the count stays at 1.
  EXPECT_EQ(queue.get_file_sync_id("q1"), 7);
  EXPECT_EQ(queue.get_file_path("q1"), "/Users/me/photo.jpg");
  EXPECT_EQ(source_.calls("q1"), 1);

  // A file of this type has sync id 0 but no path until one is set; the source is never asked for
  // it.
  EXPECT_EQ(queue.get_file_sync_id("k1"), 0);
  EXPECT_EQ(queue.get_file_path("k1"), std::nullopt);
  queue.set_file_path("k1", "/cache/k1/raw.docx");
  EXPECT_EQ(queue.get_file_path("k1"), "/cache/k1/raw.docx");
  EXPECT_EQ(source_.calls("/p.jpg") + source_.calls("k1"), 0);

  // The resolved values are in the file and come back with it.
  auto reloaded = make_queue();
  EXPECT_EQ(reloaded.get_file_sync_id("q1"), 7);
  EXPECT_EQ(reloaded.get_file_path("k1"), "/cache/k1/raw.docx");
  // Still one call after the reload, because the second queue found both values in the file.
  EXPECT_EQ(source_.calls("q1"), 1);
  EXPECT_THAT(ids_of(reloaded.get_files()), ElementsAre("/p.jpg", "q1", "k1", "/nfs/x.txt"));
}

TEST_F(FileQueueManagerTest, FailingDesktopClientLeavesTheEntryUnresolved) {
  source_.set_failing(true);
  auto queue = make_queue();
  queue.add_files(std::vector{file_task("q1", UuidType::QUORVA_UUID, {kOcr})});
  const std::string before = read_file(queue_file());
  EXPECT_THROW(queue.get_file_sync_id("q1"), exceptions::FileIndexError);
  // A failed lookup must write nothing, so the entry stays unresolved and a later call can ask
  // again.
  EXPECT_EQ(read_file(queue_file()), before);
  source_.set_failing(false);
  source_.answer("q1", {"/a.png", 0});
  EXPECT_EQ(queue.get_file_sync_id("q1"), 0);
  // The failed call counts too: one that threw and one that answered, so the failure was not
  // remembered.
  EXPECT_EQ(source_.calls("q1"), 2);
}

TEST_F(FileQueueManagerTest, LookupsOfAnUnqueuedFileNameTheKey) {
  auto queue = make_queue();
  // The three calls share one check because each must fail the same way, with the key in quotes in
  // the message.
  for (const auto& call : std::vector<std::function<void()>>{[&] { queue.get_file_sync_id("/gone"); },
                                                              [&] { queue.get_file_path("/gone"); },
                                                              [&] { queue.set_file_path("/gone", "/x"); }}) {
    try {
      call();
      ADD_FAILURE() << "no lookup failure";
    } catch (const std::out_of_range& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("'/gone'"));
    }
  }
}

TEST_F(FileQueueManagerTest, UnreadableFileIsIgnoredOnlyWhenAsked) {
  write_file(queue_file(), "{not json");
  try {
    make_queue(false);
    ADD_FAILURE() << "the damaged queue loaded";
  } catch (const ai_service_common::utils::StateFileLoadError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Could not load " + queue_file().string() + ": "));
    // rethrow_if_nested throws only when a cause is attached, so this checks both that the parse
    // error is kept inside the load error and that it has the expected type.
    EXPECT_THROW(std::rethrow_if_nested(e), ai_service_common::record::MalformedJsonError);
  }
  auto queue = make_queue(true);
  EXPECT_EQ(queue.size(), 0u);
  // Compared with the default rather than a number, since the damaged file gives no capacity to
  // keep.
  EXPECT_EQ(queue.max_queue_size(), models::FileQueue::default_max_queue_size());
  EXPECT_EQ(read_file(queue_file()), "{not json");  // replaced at the first save only
  queue.add_files(std::vector{path_task("/a")});
  EXPECT_THAT(saved_ids(), ElementsAre("/a"));
}

}  // namespace
}  // namespace ai_service::managers
