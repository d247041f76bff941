/*
 * Checks the HTTP routes that queue, list, follow and cancel files against the queue and progress
 * managers. The tests send requests through the fixture's post_files() and send(), plant
 * processing results directly with set_progress(), and compare the replies with what the two
 * managers then hold and, where a save fails, with their files on disk. Queue and progress are
 * separate stores: a queued file may have no progress record and a record may belong to no queued
 * file, so many cases check how a route combines the two. The managers outlive a single request,
 * which makes the order of the posts within a test part of its setup.
 */
#include "ai_service/server/file_indexing_routes_fixture.h"

#include "ai_service_common/utils/file_utils.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ai_service::server {
namespace {

using models::FileProgressStatus;
using models::FileTaskType;

// The posts build on each other: each later one meets a.txt as the first post left it, queued for
// document_text without an orla_id.
TEST_F(FileIndexingRouteTest, QueueingAnswersEachRefusalWithItsOwnReply) {
  const Json first = file("a.txt", {"document_text"});
  auto reply = post_files(Json::array({first}));
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, success());

  // The same post again brings nothing new: 409 hands the entry back as a queue record.
  reply = post_files(Json::array({first}));
  EXPECT_EQ(reply.status, 409);
  // The reply's queue record spells out these four fields as null, so the posted entry needs them
  // too before the whole bodies can be compared.
  Json echoed = first;
  echoed["type"] = nullptr;
  echoed["payload"] = nullptr;
  echoed["sync_id"] = nullptr;
  echoed["file_path"] = nullptr;
  Json expected = error("FileAlreadyQueuedError", 1003);
  expected["data"] = Json{{"files_already_queued", Json::array({echoed})}};
  EXPECT_EQ(reply.body, expected);

  // The kind image_ocr is new for a.txt, so this is no plain repeat; what gets it refused is the
  // other uuid type, as the message shows.
  reply = post_files(Json::array({file("a.txt", {"image_ocr"}, "quorva_uuid")}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, error("File already queued with different type, key: a.txt UuidType.QUORVA_UUID", 5001));

  {
    // The orla_id conflict is the client's own mistake: a warning without a trace.
    testing::LogCapture log("ai-service");
    reply = post_files(Json::array({file("a.txt", {"image_ocr"}, "path", "orla-2")}));
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.body,
              error("File already queued with different orla_id, server not support that now, key: a.txt orla-2", 1007));
    const auto records = log.records();
    // The capture was opened just before this post, so the earlier refusals cannot be counted: one
    // refusal writes one record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ai_service_common::utils::LogLevel::WARNING);
    EXPECT_EQ(records[0].message,
              "Failed to add files: File already queued with different orla_id, server not support that now, key: a.txt "
              "orla-2");
    EXPECT_FALSE(records[0].trace.has_value());
  }

  // A 409 keeps the request's new files queued.
  reply = post_files(Json::array({first, file("b.txt", {"plain_text"})}));
  EXPECT_EQ(reply.status, 409);
  reply = send("GET", "/file-indexing");
  EXPECT_EQ(reply.status, 200);
  // The two refused image_ocr requests left nothing behind, so a.txt still has one kind, while
  // b.txt came in with the request that answered 409.
  EXPECT_EQ(reply.body["file_progresses"],
            (Json{{"a.txt",
                   {{"document_text",
                     {{"status", "not_started"}, {"uuid", "a.txt"}, {"orla_id", nullptr}, {"task_type", "document_text"}}}}},
                  {"b.txt",
                   {{"plain_text",
                     {{"status", "not_started"}, {"uuid", "b.txt"}, {"orla_id", nullptr}, {"task_type", "plain_text"}}}}}}));
}

TEST_F(FileIndexingRouteTest, AFullQueueRefusesTheWholeRequest) {
  Json files = Json::array();
  for (int i = 0; i < 60; ++i) files.push_back(file("f" + std::to_string(i), {"plain_text"}));
  ASSERT_EQ(post_files(files).status, 202);
  // 60 queued + 5 entries exceed the 64 places, even though one entry is queued already.
  Json more = Json::array({file("f0", {"image_ocr"})});
  // Only f60 to f63 are new files. Counting new files alone would give exactly 64 and fit, so the
  // refusal shows that the check counts the entries of the request.
  for (int i = 60; i < 64; ++i) more.push_back(file("f" + std::to_string(i), {"plain_text"}));
  const auto reply = post_files(more);
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.body, error("FileQueueFullError", 1002));
  // The refusal comes before anything is applied: none of the four new files got in, and f0 did
  // not gain the kind image_ocr.
  EXPECT_EQ(managers::get_file_queue_manager().size(), 60u);
  EXPECT_EQ(managers::get_file_queue_manager().get_file_tasks("f0"), models::FileTaskTypeSet{FileTaskType::PLAIN_TEXT});
}

TEST_F(FileIndexingRouteTest, BodiesThatDoNotValidateChangeNothing) {
  // One file queued beforehand lets the listing at the end show both things at once: nothing was
  // added and nothing was lost.
  ASSERT_EQ(post_files(Json::array({file("kept", {"plain_text"})})).status, 202);
  // The entries without a remark are: an object where the file list belongs, text that is no JSON,
  // a uuid of 4097 characters, a uuid with a NUL inside, a number too large for a double, and
  // arrays nested 100000 deep. The NUL case gives the length 3 explicitly, because a string built
  // from the bare literal would end at "a".
  const std::vector<std::string> bodies = {
      R"({"files": [{"uuid": "new", "tasks": ["plain_text"]}]})",               // uuid_type missing
      R"({"files": [{"uuid": "new", "uuid_type": "path", "tasks": ["ocr"]}]})",  // not a task kind
      R"({"files": {"uuid": "new"}})",
      R"(not json)",
      Json{{"files", Json::array({file(std::string(4097, 'u'), {"plain_text"})})}}.dump(),
      Json{{"files", Json::array({file(std::string("a\0b", 3), {"plain_text"})})}}.dump(),
      Json{{"files", Json::array({file("", {"plain_text"}, "path", "o")})}}.dump(),  // an empty uuid
      R"({"files": [{"uuid": "new", "uuid_type": "path", "tasks": [], "payload": 1e999}]})",
      R"({"files": [{"uuid": "new", "uuid_type": "path", "tasks": [], "payload": )" + std::string(100000, '[') +
          std::string(100000, ']') + "}]}",
  };
  for (const auto& body : bodies) {
    // The bodies go out as raw text, since some of them could not be built as a Json value first.
    const auto reply = send("POST", "/file-indexing", body);
    EXPECT_EQ(reply.status, 422) << body;
    EXPECT_TRUE(reply.body.contains("detail")) << body;
  }
  const auto listed = send("GET", "/file-indexing").body["file_progresses"];
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.contains("kept"));

  // An empty orla_id is a value of its own, not a refusal: the file is queued with it.
  ASSERT_EQ(post_files(Json::array({file("new", {"plain_text"}, "path", "")})).status, 202);
  // The listing tells an empty orla_id from an absent one: the first shows as an empty string, the
  // second as null.
  EXPECT_EQ(send("GET", "/file-indexing").body["file_progresses"]["new"]["plain_text"]["orla_id"], "");
}

TEST_F(FileIndexingRouteTest, AFailedQueueSaveAnswers500AndChangesNeitherMemoryNorFile) {
  ASSERT_EQ(post_files(Json::array({file("kept.txt", {"plain_text"})})).status, 202);
  auto& queue = managers::get_file_queue_manager();
  // Read while saves still work, this is the text that the file must still have after both failed
  // requests.
  const std::string before = testing::read_file(queue.config_path());
  // A folder where the queue's temporary file goes fails every save, as a full disk would.
  const auto blocker = ai_service_common::utils::FileUtils::temporary_path(queue.config_path());
  std::filesystem::create_directory(blocker);
  // The replies are taken from the client itself, because the checks below need the body text and
  // the headers before anything is parsed.
  auto client = service_->client();
  const auto posted = client.Post("/file-indexing", Json{{"files", Json::array({file("new.txt", {"plain_text"})})}}.dump(),
                                  "application/json");
  const auto cancelled = client.Delete("/file-indexing/kept.txt");
  // The folder goes before the first assertion: a failing ASSERT leaves the test at once, and a
  // folder left behind would make later saves fail as well.
  std::filesystem::remove(blocker);

  // A result without a reply converts to false, so this has to come before the results are
  // dereferenced.
  ASSERT_TRUE(posted && cancelled);
  EXPECT_EQ(posted->status, 500);
  EXPECT_EQ(cancelled->status, 500);
  // Both answer the error envelope naming the cause, never a plain-text page.
  for (const auto* body : {&posted->body, &cancelled->body}) {
    // The failed save concerns a file below the service's root folder, yet the message must not
    // show that folder's path.
    EXPECT_EQ(body->find(testing::service_folders().root.string()), std::string::npos) << *body;
    // With exceptions turned off, a body that is no JSON gives a discarded value. The next check
    // then reports it with its text instead of the parser throwing.
    const auto reply = Json::parse(*body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << *body;
    EXPECT_EQ(reply.value("status", ""), "error") << *body;
    EXPECT_EQ(reply.value("error_code", 0), 1000) << *body;
  }
  EXPECT_EQ(posted->get_header_value("Content-Type"), "application/json");
  // Both requests failed for the same cause, a queue save, so they must word it the same way.
  EXPECT_EQ(Json::parse(posted->body)["message"], Json::parse(cancelled->body)["message"]);
  EXPECT_EQ(testing::read_file(queue.config_path()), before);
  EXPECT_TRUE(queue.get_file("kept.txt"));
  EXPECT_FALSE(queue.get_file("new.txt"));
  // kept.txt was never started, so a failed cancel must not leave a progress record for it either.
  EXPECT_FALSE(managers::get_file_progress_manager().get_file_progresses("kept.txt"));
}

// A cancel is whole or nothing: whichever store's save fails, one file or all, the reply is
// 500 and both files and both stores in memory are as they were.
TEST_F(FileIndexingRouteTest, AFailedCancelChangesNeitherTheQueueNorTheProgress) {
  using ai_service_common::utils::FileUtils;
  auto& queue = managers::get_file_queue_manager();
  auto& progress = managers::get_file_progress_manager();
  // Each folder blocks one store and leaves the other writable. Taking both in turn covers a
  // cancel that fails at its first save and one that fails after the other store was already
  // written, whichever the order.
  const std::pair<const char*, std::filesystem::path> blocked_saves[] = {
      {"progress", FileUtils::temporary_path(progress.config_path())},
      {"queue", FileUtils::temporary_path(queue.config_path())},
  };
  for (const auto& [store, blocker] : blocked_saves) {
    for (const std::string route : {"/file-indexing/a", "/file-indexing"}) {
      // After a failed cancel a and b are still queued, so without fresh stores the post below
      // would answer 409 in the next round. The managers and paths taken above stay in use, so
      // SetUp() must leave the config paths as they are.
      SetUp();
      ASSERT_EQ(post_files(Json::array({file("a", {"plain_text"}), file("b", {"image_ocr"})})).status, 202);
      // Both files are started, so the cancel has to change the progress store as well as the
      // queue. A file that was not started gets no cancel mark.
      set_progress("a", FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);
      set_progress("b", FileTaskType::IMAGE_OCR, FileProgressStatus::IN_PROGRESS);
      // Both files are read after the last successful change and before the block, so any
      // difference later comes from the cancel.
      const std::string queue_before = testing::read_file(queue.config_path());
      const std::string progress_before = testing::read_file(progress.config_path());
      std::filesystem::create_directory(blocker);
      const auto reply = send("DELETE", route);
      std::filesystem::remove(blocker);

      // Names the store and the route in a failure message, as the same checks run for four
      // combinations.
      const std::string where = std::string(store) + " " + route;
      EXPECT_EQ(reply.status, 500) << where;
      EXPECT_EQ(testing::read_file(queue.config_path()), queue_before) << where;
      EXPECT_EQ(testing::read_file(progress.config_path()), progress_before) << where;
      // Memory is checked apart from the files: a cancel that rolled back only the files would
      // pass the two checks above and fail from here on.
      EXPECT_EQ(queue.size(), 2u) << where;
      EXPECT_EQ(progress.get_file_progresses("a")->task_progress_map.at(FileTaskType::PLAIN_TEXT).status,
                FileProgressStatus::IN_PROGRESS)
          << where;
      EXPECT_EQ(progress.get_file_progresses("b")->task_progress_map.at(FileTaskType::IMAGE_OCR).status,
                FileProgressStatus::IN_PROGRESS)
          << where;
    }
  }
  // With the stores writable again the same cancel goes through.
  EXPECT_EQ(send("DELETE", "/file-indexing").status, 202);
  EXPECT_EQ(queue.size(), 0u);
}

// A cancel of all files whose progress save fails once the first file's cancel mark shows
// (the disk fills up while it runs) is whole or nothing all the same: either every file is
// cancelled and none queued, or every file's records are as they were and all are queued.
// The marks are one change of the store, so a mark can neither outlive a failed cancel nor
// be put back over what a round marked in the meantime.
TEST_F(FileIndexingRouteTest, ACancelIsWholeOrNothingWhenTheDiskFillsWhileItRuns) {
  using namespace std::chrono_literals;
  auto& queue = managers::get_file_queue_manager();
  auto& progress = managers::get_file_progress_manager();
  // 50 files stay below the queue's 64 places, so a single post takes them all.
  constexpr int kFiles = 50;
  Json files = Json::array();
  for (int i = 0; i < kFiles; ++i) files.push_back(file("f" + std::to_string(i), {"plain_text"}));
  ASSERT_EQ(post_files(files).status, 202);
  for (int i = 0; i < kFiles; ++i) {
    // Every file needs a record: the cancel marks only started files, and status_of() below
    // dereferences the record without testing for it.
    set_progress("f" + std::to_string(i), FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);
  }
  // Used by the disk thread while the cancel runs and by the checks after it, and valid only for
  // files that have a PLAIN_TEXT record.
  const auto status_of = [&](const std::string& id) {
    return progress.get_file_progresses(id)->task_progress_map.at(FileTaskType::PLAIN_TEXT).status;
  };
  const auto blocker = ai_service_common::utils::FileUtils::temporary_path(progress.config_path());

  // Atomic, because the main thread writes it while the disk thread may be reading it.
  std::atomic<bool> cancel_answered = false;
  // A plain bool is enough here: the main thread reads it only after join(), which orders the read
  // after the write.
  bool first_mark_seen = false;
  std::thread disk([&] {
    // A cancel that fails before any mark shows would leave the loop without an end, so the
    // deadline bounds the wait and with it the join below.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (status_of("f0") != FileProgressStatus::CANCELLED) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::yield();
    }
    first_mark_seen = true;
    // Once the cancel has answered, a blocked save can no longer affect it. The test and the
    // creation are two steps, so the folder may still appear just after the reply; the removal
    // below covers that.
    if (!cancel_answered) std::filesystem::create_directory(blocker);
  });
  const auto reply = send("DELETE", "/file-indexing");
  cancel_answered = true;
  disk.join();
  // This has to follow the join, or the thread could create the folder after its removal. Removing
  // a path that does not exist is no error.
  std::filesystem::remove(blocker);

  // A refused cancel may never have shown a mark, so a 500 is accepted without one. With a 202 the
  // mark of f0 must have been seen.
  ASSERT_TRUE(first_mark_seen || reply.status == 500) << "no cancel mark showed within 20 s";
  // Timing decides which of the two replies comes, so the test accepts either and then holds all
  // 50 files to the one it got.
  ASSERT_TRUE(reply.status == 202 || reply.status == 500) << reply.status;
  const bool cancelled = reply.status == 202;
  EXPECT_EQ(queue.size(), cancelled ? 0u : static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string id = "f" + std::to_string(i);
    EXPECT_EQ(status_of(id), cancelled ? FileProgressStatus::CANCELLED : FileProgressStatus::IN_PROGRESS)
        << id << " after a cancel answered " << reply.status;
  }
}

TEST_F(FileIndexingRouteTest, ListingShowsProgressWhereThereIsSomeAndNotStartedElsewhere) {
  // The file "none" names no task kind at all; it is accepted and must still appear in the
  // listing.
  ASSERT_EQ(post_files(Json::array({file("img", {"image_ocr", "image_caption"}, "path", "o1"), file("none", {})})).status,
            202);
  // Only one of the two kinds of img gets progress, so the listing has to take one from the record
  // and fill in the other.
  set_progress("img", FileTaskType::IMAGE_OCR, FileProgressStatus::IN_PROGRESS);
  set_progress("gone", FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);  // not queued: not listed

  const auto listed = send("GET", "/file-indexing").body["file_progresses"];
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed["img"]["image_ocr"]["status"], "in_progress");
  EXPECT_EQ(listed["img"]["image_ocr"]["orla_id"], "o1");
  EXPECT_EQ(listed["img"]["image_caption"]["status"], "not_started");
  EXPECT_EQ(listed["none"],
            (Json{{"unknown_task_type",
                   {{"status", "not_started"}, {"uuid", "none"}, {"orla_id", nullptr}, {"task_type", "unknown_task_type"}}}}));
}

TEST_F(FileIndexingRouteTest, FollowingOneFileFillsInItsKindsWithoutStoringThem) {
  const std::string id = "/data/some folder/report.pdf";
  ASSERT_EQ(post_files(Json::array({file(id, {"document_text", "document_image_ocr"})})).status, 202);
  // The id starts with a slash of its own, hence the two slashes in a row, and its blank is sent
  // as %20. The route must keep the first and decode the second to find the file.
  const std::string path = "/file-indexing//data/some%20folder/report.pdf";

  // The second round must give the same answer as the first, which it would not if reading had
  // stored or doubled the filled-in kinds.
  for (int round = 0; round < 2; ++round) {
    const auto reply = send("GET", path);
    ASSERT_EQ(reply.status, 200);
    const auto& kinds = reply.body["task_progress_map"];
    EXPECT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds["document_text"]["status"], "not_started");
    EXPECT_EQ(kinds["document_text"]["process_flow"], Json::array());
    EXPECT_EQ(kinds["document_image_ocr"]["index_status"], nullptr);
  }
  // Both reads found the file, yet none of them created a progress record.
  EXPECT_FALSE(managers::get_file_progress_manager().is_file_progress_exists(id));

  set_progress(id, FileTaskType::DOCUMENT_TEXT, FileProgressStatus::IN_PROGRESS);
  EXPECT_EQ(send("GET", path).body["task_progress_map"]["document_text"]["status"], "in_progress");
}

TEST_F(FileIndexingRouteTest, UnknownFilesAndTheScheduledPathReachTheSingleFileRoutes) {
  // This file has progress but was never queued. The queue alone decides whether a file is known,
  // so the requests below answer 404 for it.
  set_progress("only-progress", FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);
  // The word "scheduled" is taken as a file id like any other, and an id may contain slashes:
  // everything after the route's prefix belongs to it.
  const std::map<std::string, std::string> get_cases = {
      {"/file-indexing/only-progress", "only-progress"},
      {"/file-indexing/scheduled", "scheduled"},
      {"/file-indexing/a/b/c.txt", "a/b/c.txt"},
  };
  for (const auto& [path, id] : get_cases) {
    const auto reply = send("GET", path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, error("File " + id + " not found in file queue", 1000)) << path;
  }
  for (const std::string path : {"/file-indexing/scheduled", "/file-indexing/only-progress"}) {
    const auto reply = send("DELETE", path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, error("File not found", 1000)) << path;
  }
  // The refused cancel left the record of the unqueued file as it was, without a cancel mark.
  EXPECT_EQ(managers::get_file_progress_manager().get_file_progresses("only-progress")->task_progress_map.at(
                FileTaskType::PLAIN_TEXT).status,
            FileProgressStatus::IN_PROGRESS);
}

TEST_F(FileIndexingRouteTest, CancellingOneFileAnswers202OnlyWhenARoundHadStartedOnIt) {
  ASSERT_EQ(post_files(Json::array({file("idle", {"plain_text"}), file("dir/busy.png", {"image_ocr", "image_caption"})}))
                .status,
            202);
  set_progress("dir/busy.png", FileTaskType::IMAGE_OCR, FileProgressStatus::IN_PROGRESS);
  // This kind has already ended, so the cancel must pass over it and mark only the kind in
  // progress.
  set_progress("dir/busy.png", FileTaskType::IMAGE_CAPTION, FileProgressStatus::FAILED);

  auto reply = send("DELETE", "/file-indexing/idle");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, success());
  // Nothing had started, so the file just leaves the queue with a 200 and no record is made to
  // hold a cancel mark.
  EXPECT_FALSE(managers::get_file_progress_manager().is_file_progress_exists("idle"));

  reply = send("DELETE", "/file-indexing/dir/busy.png");
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, success());
  EXPECT_EQ(managers::get_file_queue_manager().size(), 0u);
  // The map is copied out, since the record returned here is a temporary. The reference taken
  // below would dangle if it pointed into that temporary.
  const auto progress = managers::get_file_progress_manager().get_file_progresses("dir/busy.png")->task_progress_map;
  const auto& ocr = progress.at(FileTaskType::IMAGE_OCR);
  EXPECT_EQ(ocr.status, FileProgressStatus::CANCELLED);
  EXPECT_EQ(ocr.index_status, models::FileIndexStatus::CANCELLED);
  EXPECT_EQ(ocr.process_flow.back(), "User cancelled");
  EXPECT_EQ(progress.at(FileTaskType::IMAGE_CAPTION).status, FileProgressStatus::FAILED);
}

TEST_F(FileIndexingRouteTest, CancellingAllCancelsEveryStartedFile) {
  // Cancelling with an empty queue is a success: there was nothing to stop, so 200 and not 202.
  auto reply = send("DELETE", "/file-indexing");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, success());

  ASSERT_EQ(post_files(Json::array({file("one", {"plain_text"}), file("two", {"plain_text"}), file("three", {"plain_text"})}))
                .status,
            202);
  set_progress("one", FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);
  set_progress("two", FileTaskType::PLAIN_TEXT, FileProgressStatus::IN_PROGRESS);
  reply = send("DELETE", "/file-indexing");
  // Started files among the cancelled ones make it 202, even though "three" had not been started.
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(managers::get_file_queue_manager().size(), 0u);
  for (const std::string id : {"one", "two"}) {
    const auto kind = managers::get_file_progress_manager().get_file_progresses(id)->task_progress_map.at(
        FileTaskType::PLAIN_TEXT);
    EXPECT_EQ(kind.status, FileProgressStatus::CANCELLED) << id;
    // The last step in the flow is worded differently from a single-file cancel, which leaves
    // "User cancelled".
    EXPECT_EQ(kind.process_flow.back(), "User cancelled all indexing") << id;
  }
  EXPECT_FALSE(managers::get_file_progress_manager().is_file_progress_exists("three"));
}

TEST_F(FileIndexingRouteTest, TheMappingFollowsTheFrontend) {
  const auto reply = send("GET", "/file-task-type-mapping");
  ASSERT_EQ(reply.status, 200);
  // The default frontend recognises faces in images.
  const auto image_kinds = reply.body["file_task_types"]["Image"];
  EXPECT_NE(std::find(image_kinds.begin(), image_kinds.end(), "face_recognition"), image_kinds.end()) << reply.body;
  // "Other" has no extensions to list, so it must not appear as a key here.
  EXPECT_FALSE(reply.body["extensions"].contains("Other"));
}

// Reads run while requests and the scheduler change the stores; each read works on copies
// taken under the stores' locks and always sees whole records.
TEST_F(FileIndexingRouteTest, ReadsWhileTheStoresChangeConcurrency) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Twelve rounds over the four ids c0 to c3 bring each id back three times. c1, which the
    // reader follows below, is changed in rounds 1, 5 and 9.
    for (int i = 0; i < 12; ++i) {
      const std::string id = "c" + std::to_string(i % 4);
      post_files(Json::array({file(id, {"image_ocr", "image_caption"})}));
      set_progress(id, FileTaskType::IMAGE_OCR, FileProgressStatus::IN_PROGRESS);
      send("DELETE", "/file-indexing/" + id);
      // Without this the CANCELLED record of one round would still be there when the same id is
      // queued again.
      managers::get_file_progress_manager().delete_file_progress(id);
    }
    done = true;
  });
  int reads = 0;
  // At least ten reads are made, even when the writer is done before the reader gets going.
  while (!done || reads < 10) {
    const auto list = send("GET", "/file-indexing");
    ASSERT_EQ(list.status, 200);
    for (const auto& [uuid, kinds] : list.body["file_progresses"].items()) {
      // A post brings both kinds of a file at once, so any other number would be a record seen
      // half written.
      EXPECT_EQ(kinds.size(), 2u) << list.body;
    }
    const auto one = send("GET", "/file-indexing/c1");
    // Whether c1 is queued at this moment depends on the writer, so both replies are right; a 200
    // must still show the complete file.
    ASSERT_TRUE(one.status == 200 || one.status == 404) << one.status;
    if (one.status == 200) {
      EXPECT_EQ(one.body["task_progress_map"].size(), 2u) << one.body;
    }
    ++reads;
  }
  // The writer refers to the local variable done, so it has to end before the test's scope does.
  writer.join();
}

}  // namespace
}  // namespace ai_service::server
