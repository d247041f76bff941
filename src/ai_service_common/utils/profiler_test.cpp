/*
 * Runs profilers against real metrics files in a temporary folder, with a fake clock supplying the
 * durations. Most tests build a Profiler directly, drive it through timed() or
 * record_file_count(), and then check the sums held in memory, the file on disk, or both. The
 * failure tests put something unusable at the profile's file name or at its temporary sibling, and
 * look at the captured error lines as well as the kept sums. The get_profiler test goes through
 * the process-wide registry instead, with its folder taken from sandboxed settings.
 */
#include "ai_service_common/utils/profiler.h"

#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::FakeClock;
using ai_service::testing::LogCapture;
using ai_service::testing::SettingsSandbox;
using ai_service::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ProfilerTest : public ::testing::Test {
 protected:
  // The folder is not created here: tests that plant a file create it first, the others leave that
  // to the first save.
  fs::path stats() const { return dir_ / "stats"; }
  // One timed call whose body takes `seconds` on the fake clock.
  int timed(Profiler& profiler, const std::string& tag, double seconds) {
    // The timer's destructor records after the clock has advanced and the result is set, so a
    // caller that gets 7 back has also survived the metrics write.
    auto timer = profiler.record_execution_time_and_count(tag);
    clock_.advance(seconds);
    return 7;
  }

  TempDir dir_;
  // Profilers keep a reference to this clock; being locals of the test bodies, they are gone
  // before the fixture is.
  FakeClock clock_;
};

TEST_F(ProfilerTest, CompletedCallsAddDurationAndCount) {
  Profiler profiler("Scheduler", stats(), clock_);
  timed(profiler, "round", 0.5);
  // Comparing the whole text pins the layout: duration before count, as ExecutionTimer inserts
  // them, and a whole number written as 1.0.
  EXPECT_EQ(read_file(stats() / "Scheduler.json"),
            "{\n    \"metrics\": {\n        \"fn:duration_secs:round\": 0.5,\n"
            "        \"fn:invocation_count:round\": 1.0\n    }\n}");
  timed(profiler, "round", 0.25);
  timed(profiler, "round", 0.25);
  timed(profiler, "stage", 2.0);
  const auto sums = profiler.profile().snapshot();
  EXPECT_EQ(sums.get("fn:invocation_count:round"), 3.0);
  // 0.5 + 0.25 + 0.25 is exact in binary floating point, so plain equality holds.
  EXPECT_EQ(sums.get("fn:duration_secs:round"), 1.0);
  EXPECT_EQ(sums.get("fn:invocation_count:stage"), 1.0);
  EXPECT_THAT(read_file(stats() / "Scheduler.json"), ::testing::HasSubstr("\"fn:invocation_count:round\": 3.0"));
}

TEST_F(ProfilerTest, FailedBodyRecordsNothing) {
  Profiler profiler("Failing", stats(), clock_);
  // During unwinding std::uncaught_exceptions() is 1 against the 0 noted when the timer was made,
  // so its destructor returns before recording.
  EXPECT_THROW(
      {
        auto timer = profiler.record_execution_time_and_count("x");
        throw std::runtime_error("body failed");
      },
      std::runtime_error);
  // Constructing a profiler writes nothing either; only an update creates the file.
  EXPECT_FALSE(fs::exists(stats() / "Failing.json"));
}

TEST_F(ProfilerTest, FileCountsAndPlainMetricsAdd) {
  Profiler profiler("Counts", stats(), clock_);
  // An empty update still saves, which leaves a file with no sums.
  profiler.record_metrics({});
  EXPECT_EQ(read_file(stats() / "Counts.json"), "{\n    \"metrics\": {}\n}");
  profiler.record_file_count(5);
  profiler.record_file_count(5);
  // Values are added with their sign: 5 + 5 - 2 gives the 8.0 expected below.
  profiler.record_metrics({{"custom", 1.5}, {"file_count", -2}});
  const auto sums = profiler.profile().snapshot();
  EXPECT_EQ(sums.get("file_count"), 8.0);
  EXPECT_EQ(sums.get("custom"), 1.5);
  EXPECT_EQ(sums.get("never"), 0.0);
}

TEST_F(ProfilerTest, SumsContinueFromTheFile) {
  fs::create_directories(stats());
  // The integer 4 loads as a double, and the unknown key does not fail the load but is gone after
  // the next save.
  std::ofstream(stats() / "Kept.json") << R"({"metrics": {"file_count": 4, "other": 1.5}, "extra": true})";
  Profiler profiler("Kept", stats(), clock_);
  profiler.record_file_count(1);
  EXPECT_EQ(read_file(stats() / "Kept.json"),
            "{\n    \"metrics\": {\n        \"file_count\": 5.0,\n        \"other\": 1.5\n    }\n}");
}

TEST_F(ProfilerTest, UnreadableMetricsFileIsSetAsideAndTheProfileStartsEmpty) {
  LogCapture log("ai_service_common");
  fs::create_directories(stats());
  // This is well-formed JSON with text where a number belongs, so it is the conversion to the
  // record that fails.
  std::ofstream(stats() / "Broken.json") << R"({"metrics": {"file_count": "many"}})";
  Profiler profiler("Broken", stats(), clock_);
  EXPECT_EQ(timed(profiler, "run", 1.0), 7);
  EXPECT_EQ(read_file(stats() / "Broken.json.bad"), R"({"metrics": {"file_count": "many"}})");
  EXPECT_EQ(profiler.profile().snapshot().get("fn:invocation_count:run"), 1.0);
  EXPECT_THAT(log.messages(LogLevel::ERROR), Contains(StartsWith("Unreadable metrics file ")));
}

TEST_F(ProfilerTest, FailedMetricsWriteIsLoggedAndTheSumsKeptForTheNextSave) {
  LogCapture log("ai_service_common");
  Profiler profiler("Unwritable", stats(), clock_);
  profiler.record_file_count(1);
  fs::create_directories(stats() / "Unwritable.tmp");  // the temporary sibling cannot be opened
  EXPECT_EQ(timed(profiler, "run", 1.0), 7);
  EXPECT_NO_THROW(profiler.record_file_count(1));
  // One line of the profiler's own per cause, beside FileUtils' line per failed write.
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              Contains(StartsWith("Metrics of " + (stats() / "Unwritable.json").string() +
                                  " not saved, kept in memory: ")));
  const auto errors = log.messages(LogLevel::ERROR);
  const auto profiler_lines =
      std::count_if(errors.begin(), errors.end(), [](const std::string& m) { return m.starts_with("Metrics of "); });
  // Two saves failed with the same error text, and last_save_error_ suppresses the second line.
  EXPECT_EQ(profiler_lines, 1);
  fs::remove(stats() / "Unwritable.tmp");
  // This save succeeds and writes the whole record, including the additions of both failed ones:
  // file_count is 1 + 1 + 1 = 3.
  profiler.record_file_count(1);
  const auto saved = FileUtils::load_record_object<MetricsWrapper>(stats() / "Unwritable.json");
  EXPECT_EQ(saved.get("fn:invocation_count:run"), 1.0);
  EXPECT_EQ(saved.get("file_count"), 3.0);
}

// Whatever is at a profile's file name, the profile is made, the work it measures runs and
// returns, and additions never raise; a FIFO is not waited on. A link to a regular file is
// read and stays a link.
TEST_F(ProfilerTest, SomethingOtherThanAMetricsFileAtItsNameNeverFailsTheWork) {
  fs::create_directories(stats());
  std::ofstream(dir_ / "real.json") << R"({"metrics": {"file_count": 4}})";
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"Folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"Fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"LinkToFolder", [&](const fs::path& at) { fs::create_symlink(dir_.path(), at); }},
      {"DanglingLink", [&](const fs::path& at) { fs::create_symlink(dir_ / "nowhere" / "x.json", at); }},
      {"LinkToFile", [&](const fs::path& at) { fs::create_symlink(dir_ / "real.json", at); }},
  };
  for (const auto& [id, plant] : cases) {
    LogCapture log("ai_service_common");
    // Planting must come before the profiler is made, since its constructor decides whether the
    // profile may save.
    plant(stats() / (id + ".json"));
    Profiler profiler(id, stats(), clock_);
    EXPECT_EQ(timed(profiler, "run", 1.0), 7) << id;
    EXPECT_NO_THROW(profiler.record_file_count(1)) << id;
    EXPECT_EQ(profiler.profile().snapshot().get("fn:invocation_count:run"), 1.0) << id;
    if (id == "LinkToFile") {
      EXPECT_EQ(profiler.profile().snapshot().get("file_count"), 5.0);
      EXPECT_TRUE(fs::is_symlink(stats() / "LinkToFile.json"));
      // The 4 from the target plus 1 reaches the target itself, so the save followed the link.
      EXPECT_EQ(FileUtils::load_record_object<MetricsWrapper>(dir_ / "real.json").get("file_count"), 5.0);
    } else {
      // This line comes from loading, and differs from the "Metrics of" line logged when a save is
      // refused.
      EXPECT_THAT(log.messages(LogLevel::ERROR), Contains(StartsWith("Metrics file "))) << id;
    }
  }
}

// A metrics file that did not load is never saved over, nor through its link: a link to a
// damaged file, a FIFO or a folder keeps what it leads to, and the sums stay in memory.
TEST_F(ProfilerTest, AMetricsFileThatDidNotLoadIsNotSavedThroughItsLink) {
  fs::create_directories(stats());
  std::ofstream(dir_ / "damaged.json") << R"({"metrics": {"file_count": )";
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  for (const std::string end : {"damaged.json", "fifo.json"}) {
    const std::string id = end == "fifo.json" ? "LinkToFifo" : "LinkToDamaged";
    fs::create_symlink(dir_ / end, stats() / (id + ".json"));
    LogCapture log("ai_service_common");
    Profiler profiler(id, stats(), clock_);
    profiler.record_file_count(2);
    profiler.record_file_count(3);
    // 2 + 3 is held in memory only, because may_save_ is false for both links.
    EXPECT_EQ(profiler.profile().snapshot().get("file_count"), 5.0) << end;
    EXPECT_TRUE(fs::is_symlink(stats() / (id + ".json"))) << end;
    const auto errors = log.messages(LogLevel::ERROR);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& m) { return m.starts_with("Metrics of "); }),
              1)
        << end;
    EXPECT_THAT(errors, Contains(StartsWith("Metrics of " + (stats() / (id + ".json")).string() +
                                            " not saved, kept in memory: its file did not load")))
        << end;
  }
  EXPECT_EQ(read_file(dir_ / "damaged.json"), R"({"metrics": {"file_count": )");
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.json"));
  // A temporary sibling replaces .json with .tmp, so a save begun through the link could have left
  // this name behind.
  EXPECT_FALSE(fs::exists(dir_ / "damaged.tmp"));
}

// The virtual destructor makes the type polymorphic; without it typeid on a Base reference would
// report Base even for a Derived object.
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(ProfileIds, ByKindOfOperation) {
  Derived derived;
  const Base& as_base = derived;
  EXPECT_EQ(method_profile_id(Base{}), "Base");
  EXPECT_EQ(method_profile_id(as_base), "Derived");
  EXPECT_EQ(class_profile_id<Derived>(), "Derived");
  EXPECT_EQ(function_profile_id("a.b", "f"), "a.b.f");
  EXPECT_EQ(staticmethod_profile_id("Loader.fetch"), "Loader");
  // Two dots, and in the next check none, both fail the rule of exactly one dot.
  EXPECT_THROW(staticmethod_profile_id("Outer.Inner.fetch"), std::invalid_argument);
  EXPECT_THROW(staticmethod_profile_id("fetch"), std::invalid_argument);
}

TEST(GetProfiler, OnePerIdInTheTaskStatisticsFolder) {
  SettingsSandbox sandbox;
  Profiler& first = get_profiler("get_profiler_test");
  EXPECT_EQ(&get_profiler("get_profiler_test"), &first);
  // The id becomes "Derived_test", the one the inner call uses. The inner timer records first,
  // while the outer one is alive but holds no lock.
  const int result = record_time_and_count(method_profile_id(Derived{}) + "_test", "call", [] {
    // Nested profiling of the same profile does not wait on its lock.
    return record_time_and_count("Derived_test", "inner", [] { return 3; });
  });
  EXPECT_EQ(result, 3);
  const auto saved =
      FileUtils::load_record_object<MetricsWrapper>(sandbox.path() / ".aiservice_system/task_statistics/Derived_test.json");
  EXPECT_EQ(saved.get("fn:invocation_count:call"), 1.0);
  EXPECT_EQ(saved.get("fn:invocation_count:inner"), 1.0);

  // An id already in the registry keeps its folder, so a new id is needed to see the changed
  // setting.
  sandbox.set_env("TASK_STATISTICS_DIR", "");
  get_profiler("flat_test").record_file_count(1);
  EXPECT_TRUE(fs::exists(sandbox.path() / ".aiservice_system/flat_test.json"));
}

TEST_F(ProfilerTest, ConcurrencyUpdatesOfOneProfileAreSerialised) {
  Profiler profiler("Shared", stats(), clock_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) timed(profiler, "work", 0.0);
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads of 25 calls make 100; a lost update would leave the sum lower.
  EXPECT_EQ(FileUtils::load_record_object<MetricsWrapper>(stats() / "Shared.json").get("fn:invocation_count:work"),
            100.0);
}

}  // namespace
}  // namespace ai_service_common::utils
