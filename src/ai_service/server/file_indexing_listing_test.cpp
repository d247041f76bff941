/*
 * Checks that the kept listing reply is reused exactly as long as it is still right. Each test
 * changes or reads real stores in a temporary folder, asks one listing object for its reply, and
 * compares the text with a listing built directly from the same stores. Reuse itself is shown by
 * the identity of the text object, since equal text could also come from a rebuild.
 */
#include "ai_service/server/file_indexing_listing.h"

#include "ai_service/models/response_builders.h"
#include "ai_service_common/record/record.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::server {
namespace {

using ai_service_common::models::response::JsonResponse;
using managers::FileProgressManager;
using managers::FileQueueManager;
using models::FileProgressStatus;
using models::FileTaskType;
using testing::path_task;

// A queue and a progress store of their own, in one temporary folder.
struct Stores {
  explicit Stores(const std::filesystem::path& folder)
      : queue(folder, false, source, log.logger()), progress(folder, false, log.logger()) {}

  // The listing as a fresh build from the stores' current content gives it.
  std::string fresh_listing() const {
    const models::FileProgressMapping records{progress.file_progress_mapping()};
    return ai_service_common::record::dump_compact(
        ai_service_common::record::to_json(models::build_file_indexing_response(queue.get_files(), records)));
  }

  // The source and the log stay declared before the two stores: members are built in declaration
  // order, and the stores' initialisers use both.
  testing::ScriptedFileInfoSource source;
  testing::LogCapture log;
  FileQueueManager queue;
  FileProgressManager progress;
};

class FileIndexingListingTest : public ::testing::Test {
 protected:
  JsonResponse list(Stores& stores) { return listing_.reply(stores.queue, stores.progress); }

  // The folder is declared first so that it exists before the stores open in it and is removed
  // only after they are destroyed.
  testing::TempDir dir_;
  Stores stores_{dir_.path()};
  FileIndexingListing listing_;
};

TEST_F(FileIndexingListingTest, UnchangedStoresGetTheKeptTextAlsoAfterReads) {
  stores_.queue.add_files(std::vector{path_task("a.txt", {FileTaskType::PLAIN_TEXT})});
  const auto first = list(stores_);
  EXPECT_EQ(first.status_code, 200);
  ASSERT_TRUE(first.compact_text);
  EXPECT_EQ(first.body(), stores_.fresh_listing());

  // Reads of either store change nothing, so the kept text is sent again.
  stores_.queue.get_files();
  stores_.queue.get_file_tasks("a.txt");
  stores_.queue.get_file("a.txt");
  stores_.queue.size();
  stores_.progress.file_progress_mapping();
  stores_.progress.get_file_progresses("a.txt");
  stores_.progress.is_file_progress_exists("a.txt");
  const auto again = list(stores_);
  // Compares addresses, not contents: a rebuilt reply would hold equal text in a new string and
  // fail here.
  EXPECT_EQ(again.compact_text.get(), first.compact_text.get());
}

TEST_F(FileIndexingListingTest, EveryChangeOfEitherStoreIsListedAtTheNextRequest) {
  const auto a = path_task("a.txt", {FileTaskType::IMAGE_OCR});
  const auto b = path_task("b.txt", {FileTaskType::PLAIN_TEXT});
  // The steps build on each other, so their order matters: the merge needs a.txt queued, and a.txt
  // is still in the queue when the last step clears it.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"queue a file", [&] { stores_.queue.add_files(std::vector{a, b}); }},
      {"merge a kind",
       [&] { stores_.queue.add_files(std::vector{path_task("a.txt", {FileTaskType::IMAGE_CAPTION})}); }},
      {"start a kind", [&] { stores_.progress.set_file_progress(a, FileProgressStatus::IN_PROGRESS); }},
      {"finish it", [&] { stores_.progress.set_file_progress(a, FileProgressStatus::COMPLETED); }},
      {"look up a path", [&] { stores_.queue.set_file_path("b.txt", "/elsewhere/b.txt"); }},
      {"remove a file", [&] { stores_.queue.delete_file("b.txt"); }},
      {"drop its progress", [&] { stores_.progress.delete_file_progress("a.txt"); }},
      {"clear the queue", [&] { stores_.queue.clear_files(); }},
  };
  std::string before = list(stores_).body();
  for (const auto& [name, change] : changes) {
    change();
    const std::string now = list(stores_).body();
    EXPECT_EQ(now, stores_.fresh_listing()) << name;
    // A changed path need not show in the listing, so this step is held only to the fresh build;
    // the others must also alter the text, which proves that they changed something.
    if (name != "look up a path") {
      EXPECT_NE(now, before) << name;
    }
    before = now;
  }
}

TEST_F(FileIndexingListingTest, AnotherPairOfStoresNeverGetsTheKeptText) {
  testing::TempDir other_dir;
  Stores other(other_dir.path());
  stores_.queue.add_files(std::vector{path_task("mine.txt", {FileTaskType::PLAIN_TEXT})});
  other.queue.add_files(std::vector{path_task("theirs.txt", {FileTaskType::PLAIN_TEXT})});
  // One listing serves both pairs in turn, so each request finds the text kept for the other pair,
  // and the second round also covers the way back. Both queues had one add: if stamps were mere
  // counts per store, they would be equal and "theirs.txt" would be answered with the listing of
  // "mine.txt".
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(list(stores_).body(), stores_.fresh_listing());
    EXPECT_EQ(list(other).body(), other.fresh_listing());
  }
}

}  // namespace
}  // namespace ai_service::server
