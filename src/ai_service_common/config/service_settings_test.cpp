/*
 * Checks the service settings from their sources to the finished record: defaults, precedence,
 * conversion, the record's own checks and when the sources are read again. Each test works through
 * a SettingsSandbox, which sets variables and writes dotenv files. After its set_env the next
 * get_service_settings call sees the new value, while a plain setenv leaves a record already read
 * as it was. Refused settings are compared as text made of the error's location and message.
 */
#include "ai_service_common/config/service_settings.h"

#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::config {
namespace {

using ai_service::testing::SettingsSandbox;
using ::testing::StartsWith;

// The failure messages of one read, and an empty list when it succeeded.
std::vector<std::string> read_failures() {
  // Drops the record read before; otherwise the call below could return it without looking at the
  // sources.
  SettingsSandbox::reread_service_settings();
  try {
    get_service_settings();
    return {};
  } catch (const record::ValidationError& e) {
    std::vector<std::string> messages;
    for (const auto& error : e.errors()) messages.push_back(error.loc.dump() + " " + error.msg);
    return messages;
  }
}

TEST(ServiceSettings, DefaultsWithoutAnySource) {
  SettingsSandbox sandbox;
  const auto& s = get_service_settings();
  EXPECT_EQ(s.service_root_dir, "../.aiservice");
  EXPECT_EQ(s.service_system_dir, "../.aiservice_system");
  EXPECT_EQ(s.service_volume_dir, "../.aiservice_volume");
  EXPECT_EQ(s.group_id, "default");
  // "default" has 7 characters, fewer than 13, so it comes back whole.
  EXPECT_EQ(s.group_unique(), "default");
  EXPECT_EQ(s.log_level, "INFO");
  EXPECT_EQ(s.service_frontend, ServiceFrontend::QUORVA);
  EXPECT_EQ(s.chunk_size, 512);
  // Derived, as no source sets it: 512 + 256 = 768.
  EXPECT_EQ(s.max_allowed_chunk_embedding_size, 768);
  EXPECT_EQ(s.task_statistics_dir, "task_statistics");
}

TEST(ServiceSettings, EnvironmentBeatsEnvLocalBeatsEnv) {
  SettingsSandbox sandbox;
  sandbox.write_dotenv(".env", "CHUNK_SIZE=700\n");
  sandbox.write_dotenv(".env.local", "CHUNK_SIZE=600\n");
  EXPECT_EQ(get_service_settings().chunk_size, 600);
  // 600 + 300 = 900, so the bound follows the chunk size from .env.local, not the 700 from .env.
  EXPECT_EQ(get_service_settings().max_allowed_chunk_embedding_size, 900);
  sandbox.set_env("CHUNK_SIZE", "800");
  EXPECT_EQ(get_service_settings().chunk_size, 800);
  // 800 + 400 = 1200 is above the limit and is cut to 1024.
  EXPECT_EQ(get_service_settings().max_allowed_chunk_embedding_size, 1024);
}

TEST(ServiceSettings, KeysMatchInAnyCaseAndUnknownKeysAreIgnored) {
  SettingsSandbox sandbox;
  // MAX_QUEUE_SIZE is not a field of this record, so "abc" is never converted and cannot fail the
  // read.
  sandbox.write_dotenv(".env", "group_id=team\nMAX_QUEUE_SIZE=abc\nNOT_A_SETTING=1\n");
  sandbox.set_env("Log_Level", "debug");
  const auto& s = get_service_settings();
  EXPECT_EQ(s.group_id, "team");
  EXPECT_EQ(s.log_level, "debug");
}

TEST(ServiceSettings, FrontendTakesTheExactValueOnly) {
  SettingsSandbox sandbox;
  sandbox.set_env("SERVICE_FRONTEND", "Ondrel");
  EXPECT_EQ(get_service_settings().service_frontend, ServiceFrontend::ONDREL);
  EXPECT_TRUE(get_service_settings().service_frontend == "Ondrel");
  // "ONDREL" is the member's name, not its value text. The empty text counts as a set value, so it
  // is refused and the default does not step in.
  for (const char* refused : {"ondrel", "ONDREL", ""}) {
    sandbox.set_env("SERVICE_FRONTEND", refused);
    EXPECT_THAT(read_failures(),
                ::testing::ElementsAre("[\"service_frontend\"] Input should be 'Quorva', 'Tessel', 'Rovozo' or 'Ondrel'"))
        << refused;
  }
}

TEST(ServiceSettings, EmptyFolderOrGroupIsRefusedWithTheWholeRecord) {
  SettingsSandbox sandbox;
  sandbox.set_env("GROUP_ID", "");
  const auto failures = read_failures();
  ASSERT_EQ(failures.size(), 1u);
  // The location "[]" is that of a check on the whole record rather than one field. The bound
  // reads None because the empty check comes before the derivation.
  EXPECT_EQ(failures[0],
            "[] Invalid service settings: service_root_dir='../.aiservice' service_system_dir='../.aiservice_system' "
            "service_volume_dir='../.aiservice_volume' group_id='' file_cache_dir='file_cache' runtime_dir='runtime' "
            "config_dir='config' log_dir='logs' log_level='INFO' service_frontend=ServiceFrontend.QUORVA "
            "chunk_size=512 chunk_overlap=0 max_allowed_chunk_embedding_size=None task_statistics_dir='task_statistics' "
            "inference_models_dir='inference_models' model_runtime_cache_dir='model_runtime_cache'");
  // Makes the group valid again, so that the next failure can only come from the empty LOG_DIR.
  sandbox.set_env("GROUP_ID", "g");
  sandbox.set_env("LOG_DIR", "");
  EXPECT_THAT(read_failures(), ::testing::ElementsAre(StartsWith("[] Invalid service settings: ")));
  // Fields outside the folder and id set may be empty.
  sandbox.set_env("LOG_DIR", "logs");
  sandbox.set_env("LOG_LEVEL", "");
  sandbox.set_env("TASK_STATISTICS_DIR", "");
  EXPECT_THAT(read_failures(), ::testing::IsEmpty());
}

TEST(ServiceSettings, ChunkBoundIsDerivedOrChecked) {
  SettingsSandbox sandbox;
  struct Case {
    const char* chunk_size;
    const char* bound;  // nullptr: unset
    std::int64_t expected;
  };
  // 683 + 341 is exactly 1024, the smallest chunk size to reach the limit. The fraction is dropped
  // towards zero, so 5 gives 7 and -5 gives -7. The largest 64-bit integer must give 1024 without
  // overflowing in the sum.
  for (const Case c : {Case{"512", nullptr, 768}, Case{"5", nullptr, 7}, Case{"683", nullptr, 1024},
                       Case{"700", nullptr, 1024}, Case{"0", nullptr, 0}, Case{"-5", nullptr, -7},
                       Case{"512", "100", 100}, Case{"512", "1024", 1024}, Case{"9223372036854775807", nullptr, 1024}}) {
    sandbox.set_env("CHUNK_SIZE", c.chunk_size);
    if (c.bound) {
      sandbox.set_env("MAX_ALLOWED_CHUNK_EMBEDDING_SIZE", c.bound);
    } else {
      // Removes a bound left by an earlier case, which would otherwise be used instead of the
      // derived one.
      sandbox.unset_env("MAX_ALLOWED_CHUNK_EMBEDDING_SIZE");
    }
    EXPECT_EQ(get_service_settings().max_allowed_chunk_embedding_size, c.expected) << c.chunk_size;
  }
  // A configured bound is checked rather than cut: 1025 is refused, although a derived value above
  // 1024 is lowered.
  sandbox.set_env("MAX_ALLOWED_CHUNK_EMBEDDING_SIZE", "1025");
  EXPECT_THAT(read_failures(), ::testing::ElementsAre("[] Invalid max_allowed_chunk_embedding_size: 1025 > 1024"));
}

TEST(ServiceSettings, UnconvertibleValueNamesTheField) {
  SettingsSandbox sandbox;
  // Text that is no integer is passed on unchanged, so the record's type check reports it under
  // the field's name.
  sandbox.set_env("CHUNK_SIZE", "many");
  EXPECT_THAT(read_failures(), ::testing::ElementsAre(StartsWith("[\"chunk_size\"] Input should be a valid integer")));
}

TEST(ServiceSettings, GroupUniqueIsTheFirstThirteenCharacters) {
  SettingsSandbox sandbox;
  sandbox.set_env("GROUP_ID", "abcdefghijklmnopq");
  EXPECT_EQ(get_service_settings().group_unique(), "abcdefghijklm");
  sandbox.set_env("GROUP_ID", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // Thirteen characters of two bytes each make 26 bytes; cutting at 13 bytes would have split one.
  EXPECT_EQ(get_service_settings().group_unique().size(), 26u);
}

TEST(ServiceSettings, ReadOnceAndAgainOnlyAfterAFailure) {
  SettingsSandbox sandbox;
  sandbox.set_env("LOG_LEVEL", "INFO");
  const auto& first = get_service_settings();
  // Changed behind the settings' back: the record read once stays as it was.
  ::setenv("LOG_LEVEL", "DEBUG", 1);
  // The same address shows that the second call returned the stored record and did not build a new
  // one.
  EXPECT_EQ(&get_service_settings(), &first);
  EXPECT_EQ(get_service_settings().log_level, "INFO");

  sandbox.set_env("CHUNK_SIZE", "bad");
  EXPECT_THROW(get_service_settings(), record::ValidationError);
  // A failed read is not kept: the next call reads the sources again.
  ::setenv("CHUNK_SIZE", "100", 1);
  EXPECT_EQ(get_service_settings().chunk_size, 100);
}

TEST(ServiceSettings, DotenvThatIsNotUtf8FailsTheRead) {
  SettingsSandbox sandbox;
  // The byte 0xFF occurs in no valid UTF-8 text, so reading the file throws before a field is
  // converted.
  sandbox.write_dotenv(".env", "GROUP_ID=\xff\n");
  EXPECT_THROW(get_service_settings(), std::runtime_error);
}

}  // namespace
}  // namespace ai_service_common::config
