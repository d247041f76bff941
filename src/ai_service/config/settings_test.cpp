/*
 * Drives get_common_settings through a SettingsSandbox, which supplies .env files and environment
 * variables, and checks the snapshot that each call returns. Every test changes a source first and
 * then calls again, because values are read at the call and an earlier snapshot does not follow
 * later changes. Refused values surface as a ValidationError whose location is the field name. The
 * last test runs four readers against a file that is being replaced, to show that one snapshot
 * never mixes two versions of it.
 */
#include "ai_service/config/settings.h"

#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ai_service::config {
namespace {

using ai_service::testing::SettingsSandbox;

TEST(Settings, DefaultsWithoutAnySource) {
  SettingsSandbox sandbox;
  const auto s = get_common_settings();
  EXPECT_EQ(s->server_name, "ai-service");
  EXPECT_EQ(s->server_version, "1.2.4");
  EXPECT_EQ(s->scheduler_log_file, "scheduler");
  EXPECT_EQ(s->database_host, std::nullopt);
  EXPECT_EQ(s->database_port, std::nullopt);
  EXPECT_EQ(s->database_path, "ai_service.db");
  EXPECT_FALSE(s->dry_run);
  EXPECT_FALSE(s->keep_file_cache);
  EXPECT_TRUE(s->wait_inference_server_ready);
  EXPECT_EQ(s->schedule_interval, 600);
  EXPECT_EQ(s->max_queue_size, 64);
  EXPECT_EQ(s->max_files_one_run, 16);
  EXPECT_EQ(s->embedding_batch_size, 8);
  EXPECT_EQ(s->max_document_images, 100);
  EXPECT_EQ(s->collection_name, "test_collection");
  EXPECT_EQ(s->task_config_filename(), "task_config.json");
}

TEST(Settings, BooleanWordsInAnyCase) {
  SettingsSandbox sandbox;
  // The key is lower case here and upper case in the loop below, so both spellings of the name
  // must reach the same field.
  for (const char* yes : {"true", "T", "Yes", "y", "ON", "1"}) {
    sandbox.write_dotenv(".env", std::string("dry_run=") + yes + "\n");
    EXPECT_TRUE(get_common_settings()->dry_run) << yes;
  }
  for (const char* no : {"false", "F", "no", "N", "oFF", "0"}) {
    sandbox.write_dotenv(".env", std::string("DRY_RUN=") + no + "\n");
    EXPECT_FALSE(get_common_settings()->dry_run) << no;
  }
  sandbox.write_dotenv(".env", "DRY_RUN=maybe\n");
  EXPECT_THROW(get_common_settings(), ai_service_common::record::ValidationError);
}

TEST(Settings, EachCallReadsTheSourcesAgain) {
  SettingsSandbox sandbox;
  sandbox.write_dotenv(".env", "MAX_FILES_ONE_RUN=8\nServer_Version=2.0\n");
  const auto copied = get_common_settings();
  EXPECT_EQ(copied->max_files_one_run, 8);
  EXPECT_EQ(copied->server_version, "2.0");
  // Both files now set the limit, and the 4 in .env.local wins over the 8 in .env.
  sandbox.write_dotenv(".env.local", "MAX_FILES_ONE_RUN=4\nTASK_CONFIG_NAME=other\n");
  EXPECT_EQ(get_common_settings()->max_files_one_run, 4);
  EXPECT_EQ(get_common_settings()->task_config_filename(), "other.json");
  // The environment outranks both files: 2 is read although they still say 8 and 4.
  sandbox.set_env("max_files_one_run", "2");
  EXPECT_EQ(get_common_settings()->max_files_one_run, 2);
  // A snapshot taken earlier keeps its values.
  EXPECT_EQ(copied->max_files_one_run, 8);
}

TEST(Settings, RefusedValueKeepsTheLastSnapshotUntilMended) {
  SettingsSandbox sandbox;
  sandbox.set_env("DATABASE_PORT", "7300");
  EXPECT_EQ(get_common_settings()->database_port, 7300);
  sandbox.set_env("DATABASE_PORT", "seventy");
  try {
    get_common_settings();
    FAIL() << "expected a validation error";
  } catch (const ai_service_common::record::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    EXPECT_EQ(e.errors()[0].loc, ai_service_common::record::Json::array({"database_port"}));
  }
  // With the variable gone the port is absent again, not 7300: neither the accepted value nor the
  // refused one lingers.
  sandbox.unset_env("DATABASE_PORT");
  EXPECT_EQ(get_common_settings()->database_port, std::nullopt);
}

TEST(Settings, AScheduleIntervalThatWouldMakeTheSchedulerSpinIsRefusedNamingIt) {
  SettingsSandbox sandbox;
  // A year's wait still sleeps; past what the clock can hold a wait ends at once.
  for (const char* good : {"1", "600", "31622400"}) {
    sandbox.set_env("SCHEDULE_INTERVAL", good);
    EXPECT_EQ(std::to_string(get_common_settings()->schedule_interval), good);
  }
  // The bound is 366 days of 86400 seconds, 31622400, so 31622401 is the first value too large.
  // The last entry is the largest signed 64-bit number, which must get the same range message.
  for (const char* bad : {"-5", "0", "31622401", "9223372036854775807"}) {
    SCOPED_TRACE(bad);
    sandbox.set_env("SCHEDULE_INTERVAL", bad);
    try {
      get_common_settings();
      // Unlike FAIL, this does not return from the test, so the remaining values are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ai_service_common::record::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc, ai_service_common::record::Json::array({"schedule_interval"}));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("schedule_interval must be between 1 and 31622400 seconds"));
    }
  }
}

TEST(SettingsConcurrency, ReadersSeeWholeSnapshotsWhileTheFileChanges) {
  SettingsSandbox sandbox;
  auto write_pair = [&](int n) {
    // Replaced in one step, so a read never meets a half-written file.
    const auto tmp = sandbox.work_dir() / ".env.local.next";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename publishes it.
    std::ofstream(tmp) << "MAX_QUEUE_SIZE=" << n << "\nMAX_FILES_ONE_RUN=" << n << "\n";
    std::filesystem::rename(tmp, sandbox.work_dir() / ".env.local");
  };
  // Must come before the readers start: with no file the defaults, 64 and 16, differ and would
  // count as a mismatch.
  write_pair(0);
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        // Both fields are taken from one snapshot. Two separate calls could fall on either side of
        // a rename and differ rightly.
        const auto s = get_common_settings();
        if (s->max_queue_size != s->max_files_one_run) ++mismatches;
      }
    });
  }
  for (int n = 1; n <= 50; ++n) write_pair(n);
  done = true;
  // The readers use locals of this test by reference, so they must end before it returns.
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(get_common_settings()->max_queue_size, 50);
}

}  // namespace
}  // namespace ai_service::config
