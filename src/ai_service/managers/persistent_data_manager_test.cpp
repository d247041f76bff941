/*
 * Checks how the process-wide stores are built from the settings and what they do with damaged
 * files, odd links and leftover task records. A case prepares files and environment in the
 * sandbox, then calls the accessors inside run_in_child and packs what it saw into one string,
 * which the parent compares. Work on a store has to stay inside that callback, because a store
 * built in the parent would be carried over into later cases.
 */
#include "ai_service/managers/persistent_data_manager.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/file_queue_manager.h"
#include "tests/support/file_tasks.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/settings_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The accessors build their store once per process, so each case runs in a child process
// over the sandbox's service root (<sandbox>/.aiservice).
class PersistentDataManagerTest : public ::testing::Test {
 protected:
  testing::SettingsSandbox sandbox_;
  fs::path root() const { return sandbox_.path() / ".aiservice"; }
};

// Two broken builds give "failed failed", the queue adds "queue failed", and after the repair the
// progress store builds and yields the same object twice.
TEST_F(PersistentDataManagerTest, UnreadableStoreFileFailsEachBuildUntilRepairedOutsideQuorva) {
  sandbox_.set_env("SERVICE_FRONTEND", "Tessel");
  write_file(root() / "file_progress.json", "{");
  write_file(root() / "indexing_file_queue", "[]");
  const auto result = testing::run_in_child([&] {
    std::string out;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        get_file_progress_manager();
        out += "built ";
      } catch (const std::exception&) {
        out += "failed ";
      }
    }
    try {
      get_file_queue_manager();
    } catch (const std::exception&) {
      out += "queue failed ";
    }
    // The repair happens inside the same child, so the next call shows that a failed build left no
    // half-made store behind: a static whose initialiser throws is initialised again at the next
    // call.
    write_file(root() / "file_progress.json", R"({"file_progress_mapping": {}})");
    auto& first = get_file_progress_manager();
    out += &first == &get_file_progress_manager() ? "same" : "different";
    return out;
  });
  EXPECT_EQ(result, "failed failed queue failed same");
}

// The same two damaged files as in the case above, but here both stores start with 0 entries. The
// path at the end shows that the queue is still bound to its usual file.
TEST_F(PersistentDataManagerTest, QuorvaIgnoresUnreadableStoreFiles) {
  write_file(root() / "file_progress.json", "{");
  write_file(root() / "indexing_file_queue", "[]");
  const auto result = testing::run_in_child([&] {
    return std::to_string(get_file_queue_manager().size()) + " " +
           std::to_string(get_file_progress_manager().file_progress_mapping().size()) + " " +
           get_file_queue_manager().config_path().string();
  });
  EXPECT_EQ(result, "0 0 " + (root() / "indexing_file_queue").string());
}

// Under QUORVA a queue or progress file that does not load is no error and its store starts
// over; but its saves never replace what a link at its name leads to when that is no
// regular file (a FIFO here, a device as well): the save fails and the link and its end
// stay as they were.
TEST_F(PersistentDataManagerTest, QuorvaStoresNeverReplaceANonRegularFileTheirLinksLeadTo) {
  // The links need their parent folder, which no write_file call has made here.
  fs::create_directories(root());
  const fs::path fifo = sandbox_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root() / "indexing_file_queue");
  fs::create_symlink(fifo, root() / "file_progress.json");
  const auto result = testing::run_in_child([&] {
    auto& queue = get_file_queue_manager();
    auto& progress = get_file_progress_manager();
    std::string out = std::to_string(queue.size());
    // The failed save must also leave memory unchanged: the queue's size is 0 before the add and 0
    // again at the end of the string.
    try {
      queue.add_files(std::vector{testing::file_task("q1", models::UuidType::QUORVA_UUID, {}, "A")});
      out += " queue saved";
    } catch (const std::exception&) {
      out += " queue not saved";
    }
    try {
      progress.set_file_progress(
          testing::file_task("q1", models::UuidType::QUORVA_UUID, {models::FileTaskType::DOCUMENT_TEXT}, "A"),
          models::FileProgressStatus::IN_PROGRESS);
      out += " progress saved";
    } catch (const std::exception&) {
      out += " progress not saved";
    }
    return out + " " + std::to_string(queue.size());
  });
  EXPECT_EQ(result, "0 queue not saved progress not saved 0");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(root() / "indexing_file_queue"));
  EXPECT_TRUE(fs::is_symlink(root() / "file_progress.json"));
}

// A store built before the deletion would stop at the damaged job_1.json. Afterwards one new task
// gives a count of 1 and a file named with the job_ prefix, while other.txt is gone although it
// lacks that prefix, since the whole folder is deleted.
TEST_F(PersistentDataManagerTest, StartUpCleanUpRemovesDamagedTaskRecordsToo) {
  sandbox_.set_env("TASK_FILE_PREFIX", "job_");
  write_file(root() / "tasks" / "job_1.json", "not json");
  write_file(root() / "tasks" / "other.txt", "x");
  const auto result = testing::run_in_child([&] {
    force_remove_all_task_info();
    auto& store = get_task_info_manager();
    const auto id = store.create_task();
    std::string out = std::to_string(store.get_task_infos().size());
    out += fs::exists(get_task_info_root() / ("job_" + id + ".json")) ? " written" : " missing";
    out += fs::exists(root() / "tasks" / "other.txt") ? " kept" : " removed";
    return out;
  });
  EXPECT_EQ(result, "1 written removed");
}

// The process-wide queue has no scripted client here, and a desktop file's lookup must end in
// FileIndexError with the file and its orla id in the message.
TEST_F(PersistentDataManagerTest, ProcessQueueFailsDesktopFilesAsAnUnreachableClientWould) {
  const auto result = testing::run_in_child([&] {
    auto& queue = get_file_queue_manager();
    queue.add_files(std::vector{testing::file_task("123", models::UuidType::QUORVA_UUID, {}, "A")});
    try {
      queue.get_file_sync_id("123");
      return std::string("resolved");
    } catch (const exceptions::FileIndexError& e) {
      // An exception cannot cross the process boundary, so its code and text travel as a string.
      return std::to_string(static_cast<int>(e.error_code())) + " " + e.what();
    }
  });
  EXPECT_EQ(result, "3 Failed to get file data for 123 in A");
}

}  // namespace
}  // namespace ai_service::managers
