#include "ai_service/utils/logger/scheduler_logger.h"

#include <cstdlib>
#include <string>

namespace ai_service::utils::logger {
namespace {

std::string scheduler_log_file() {
  const char* value = std::getenv("SCHEDULER_LOG_FILE");
  return value != nullptr ? std::string(value) : std::string("scheduler");
}

}  // namespace

ai_service_common::utils::Logger& get_scheduler_logger() {
  // A failed first set-up leaves the static unset, so the next call tries again.
  static ai_service_common::utils::Logger& logger = ai_service_common::utils::get_logger(scheduler_log_file());
  return logger;
}

}  // namespace ai_service::utils::logger
