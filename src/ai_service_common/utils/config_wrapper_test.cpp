/*
 * Checks the holder's promise that memory and file change together or not at all. A small
 * two-field record and a store built on locked_update run against real files in a sandbox folder,
 * and the tests read the file back separately to compare it with the held record. They cover
 * loading, deleting and saving, rollback after a failing change or save, the stamps that tell a
 * cache the record may have changed, and updates from several threads.
 */
#include "ai_service_common/utils/config_wrapper.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "tests/support/file_text.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::SettingsSandbox;

// The defaults matter to the tests: they are what a new holder has with no file, and what a key
// missing from the file falls back to.
struct Counter {
  static constexpr std::string_view record_name = "Counter";
  std::int64_t count = 0;
  std::string label = "none";

  template <class Self, class Visitor>
  static void fields(Self& self, Visitor& v) {
    v("count", self.count);
    v("label", self.label);
  }
};

// A store as the service's stores are built: changes under the lock, saved at once.
class CounterStore : public ConfigWrapper<Counter> {
 public:
  using ConfigWrapper::ConfigWrapper;
  // The new value is returned only after the save; if that throws, the caller gets no number and
  // the count is put back.
  std::int64_t increment() {
    return locked_update([](Counter& c) { return ++c.count; });
  }
  // Changes the record before throwing, so a rollback that does nothing would leave 99 behind.
  void fail_after_change() {
    locked_update([](Counter& c) {
      c.count = 99;
      throw std::runtime_error("refused");
    });
  }
};

class ConfigWrapperTest : public ::testing::Test {
 protected:
  // Under .aiservice, where the delete guard lets files go. The folder does not exist at first; a
  // test creates it itself or by saving.
  fs::path dir() const { return sandbox_.path() / ".aiservice" / "store"; }
  SettingsSandbox sandbox_;
};

TEST_F(ConfigWrapperTest, ConstructionWritesNothingAndSaveCreatesTheFolder) {
  CounterStore store(dir(), "indexing_file_queue");
  EXPECT_EQ(store.config_path(), dir() / "indexing_file_queue");
  EXPECT_FALSE(store.is_existed());
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(store.increment(), 1);
  EXPECT_EQ(read_file(dir() / "indexing_file_queue"), "{\n    \"count\": 1,\n    \"label\": \"none\"\n}");
  CounterStore reopened(dir(), "indexing_file_queue");
  EXPECT_EQ(reopened.config()->count, 1);
}

TEST_F(ConfigWrapperTest, UnreadableFileFailsConstructionNamingItUnlessIgnored) {
  fs::create_directories(dir());
  for (const char* content : {"not json", ""}) {
    std::ofstream(dir() / "c.json") << content;
    try {
      CounterStore unread(dir(), "c.json");
      ADD_FAILURE() << "loaded: " << content;
    } catch (const StateFileLoadError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("Could not load " + (dir() / "c.json").string() + ": "));
      // The outer error carries the path; the parser's own error must survive as its nested cause.
      EXPECT_THROW(std::rethrow_if_nested(e), record::MalformedJsonError) << content;
    }
    CounterStore store(dir(), "c.json", true);
    EXPECT_EQ(store.config()->count, 0);
    // Ignoring the failure leaves the unreadable file in place; only the explicit save below
    // replaces it with the defaults.
    EXPECT_EQ(read_file(dir() / "c.json"), content);
    store.save();
    EXPECT_EQ(FileUtils::load_record_object<Counter>(dir() / "c.json").count, 0);
  }
}

TEST_F(ConfigWrapperTest, LoadReplacesTheWholeRecord) {
  CounterStore store(dir(), "c.json");
  store.overwrite(Counter{5, "kept?"});
  store.save();
  // The file omits label, so load must give the default "none"; keeping the held "kept?" would
  // mean the file was merged into the old record.
  FileUtils::save_file(dir() / "c.json", "{\"count\": 7}");
  store.load();
  EXPECT_EQ(store.config()->count, 7);
  EXPECT_EQ(store.config()->label, "none");
}

TEST_F(ConfigWrapperTest, DeleteKeepsTheHeldRecord) {
  CounterStore store(dir(), "c.json");
  store.increment();
  store.delete_file();
  EXPECT_FALSE(store.is_existed());
  EXPECT_EQ(store.config()->count, 1);
  store.save();
  EXPECT_EQ(FileUtils::load_record_object<Counter>(dir() / "c.json").count, 1);
  // Outside the service folders the guard refuses.
  CounterStore away(sandbox_.path() / "outside", "c.json");
  away.save();
  EXPECT_THROW(away.delete_file(), exceptions::UnauthorizedFileWriteError);
  EXPECT_TRUE(away.is_existed());
}

TEST_F(ConfigWrapperTest, FailedChangeSavesNothingAndIsUndoneInMemory) {
  CounterStore store(dir(), "c.json");
  store.increment();
  const std::string before = read_file(dir() / "c.json");
  EXPECT_THROW(store.fail_after_change(), std::runtime_error);
  EXPECT_EQ(read_file(dir() / "c.json"), before);
  // The count went from 1 to 99 and back to 1 when autosave restored its copy.
  EXPECT_EQ(store.config()->count, 1);
}

TEST_F(ConfigWrapperTest, FailedSaveLeavesMemoryAndFileAsTheyWereAndNamesNoFolder) {
  CounterStore store(dir(), "c.json");
  store.increment();
  const Counter* held = &*store.config();
  // A folder where the temporary file goes makes every save fail, as a full disk would.
  fs::create_directory(dir() / "c.tmp");
  try {
    store.increment();
    FAIL() << "the save succeeded";
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Could not save c.json: "));
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr(sandbox_.path().string())));
  }
  EXPECT_EQ(store.config()->count, 1);
  EXPECT_EQ(&*store.config(), held);  // references into the record stay valid
  EXPECT_EQ(FileUtils::load_record_object<Counter>(dir() / "c.json").count, 1);

  fs::remove(dir() / "c.tmp");
  // With the obstacle gone the next value is 2, not 3: the failed increment left nothing behind.
  EXPECT_EQ(store.increment(), 2);
}

TEST_F(ConfigWrapperTest, SaveWithoutARecordFails) {
  CounterStore store(dir(), "c.json");
  store.increment();
  store.overwrite(std::nullopt);
  try {
    store.save();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No configuration loaded. Please load or set the configuration first.");
  }
  // The missing record is detected before the file is touched, so the last saved one remains.
  EXPECT_EQ(FileUtils::load_record_object<Counter>(dir() / "c.json").count, 1);
}

TEST_F(ConfigWrapperTest, ChangeStampMovesWithEveryAccessThatCanChangeTheRecord) {
  CounterStore store(dir(), "c.json");
  CounterStore other(dir(), "other.json");
  EXPECT_NE(store.change_stamp(), other.change_stamp());  // never shared between holders

  auto stamp = store.change_stamp();
  // Reads through const access keep the stamp, also when they fail.
  EXPECT_EQ(store.with_lock([](const Counter& c) { return c.count; }), 0);
  EXPECT_EQ(store.change_stamp(), stamp);

  // Each access that can change the record gives a new stamp, also one that fails.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"locked_update", [&] { store.increment(); }},
      {"failed update", [&] { EXPECT_THROW(store.fail_after_change(), std::runtime_error); }},
      {"with_lock T&", [&] { store.with_lock([](Counter& c) { c.label = "x"; }); }},
      {"with_lock ()", [&] { store.with_lock([] {}); }},
      {"load", [&] { store.load(); }},
      {"overwrite", [&] { store.overwrite(Counter{}); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_NE(store.change_stamp(), stamp) << name;
    // The baseline moves on at each step, so a change is compared with the stamp just before it.
    // Order matters for "load": it reads the file that the first update saved.
    stamp = store.change_stamp();
  }
  store.overwrite(std::nullopt);
  stamp = store.change_stamp();
  EXPECT_THROW(store.with_lock([](const Counter& c) { return c.count; }), std::invalid_argument);
  EXPECT_EQ(store.change_stamp(), stamp);
}

TEST_F(ConfigWrapperTest, ConcurrencyLockedUpdatesAreSerialisedWithTheirSaves) {
  CounterStore store(dir(), "c.json");
  constexpr int kThreads = 4;
  constexpr int kIncrements = 25;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIncrements; ++i) seen[t].push_back(store.increment());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  // Four threads with 25 increments each must see 1 to 100 once each. A lost update would show as
  // a repeated number, since each call returns the count it set under the lock.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<std::int64_t>(i + 1));
  // The last save must also hold 100: a save outside the lock could write an older count over a
  // newer one.
  EXPECT_EQ(FileUtils::load_record_object<Counter>(dir() / "c.json").count, kThreads * kIncrements);
}

}  // namespace
}  // namespace ai_service_common::utils
