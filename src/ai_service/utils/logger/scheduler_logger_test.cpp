#include "ai_service/utils/logger/scheduler_logger.h"

#include "tests/support/child_process.h"
#include "tests/support/settings_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ai_service::utils::logger {
namespace {

using ai_service::testing::run_in_child;
using ai_service::testing::SettingsSandbox;

// The main log's name is read once per process, so each case runs in a fresh child.
TEST(SchedulerLogger, NamedByTheSettingOrScheduler) {
  for (const char* setting : {"", "indexer"}) {
    SettingsSandbox sandbox;
    if (*setting != '\0') sandbox.set_env("SCHEDULER_LOG_FILE", setting);
    const std::string name = *setting != '\0' ? setting : "scheduler";
    EXPECT_EQ(run_in_child([] {
                auto& log = get_scheduler_logger();
                log.info("round started");
                return log.name() + (&log == &get_scheduler_logger() ? " same" : " different");
              }),
              name + " same");
    EXPECT_TRUE(std::filesystem::exists(sandbox.path() / ".aiservice_system" / "logs" / (name + ".log")));
  }
}

}  // namespace
}  // namespace ai_service::utils::logger
