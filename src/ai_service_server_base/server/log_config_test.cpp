#include "ai_service_server_base/server/log_config.h"

#include "ai_service_common/utils/logger.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace ai_service_server_base::server {
namespace {

using ai_service::testing::TempDir;
using ai_service::testing::read_file;
using ai_service_common::utils::named_logger;
using ai_service_common::utils::root_logger;

TEST(LogConfigTest, TheRootWritesEveryPassedUpRecordOnceInTheRootFormat) {
  TempDir dir;
  LogConfig config;
  config.file = dir / "ai-service.log";
  apply_log_config(config);
  apply_log_config(config);  // a second start adds no second handler
  named_logger("log_config_test.child").info("hello {}", 1);
  named_logger("log_config_test.child").debug("below the root level");
  remove_log_config(config.file);
  named_logger("log_config_test.child").warning("after removal");

  const auto text = read_file(config.file);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - log_config_test\.child - INFO - hello 1\n)")))
      << text;
  EXPECT_EQ(root_logger().level(), ai_service_common::utils::LogLevel::INFO);
}

TEST(LogConfigTest, AFileThatCannotBeOpenedIsAConfigurationError) {
  TempDir dir;
  LogConfig config;
  config.file = dir / "missing" / "x.log";
  try {
    apply_log_config(config);
    FAIL() << "applied";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to configure handler 'file': ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace ai_service_server_base::server
