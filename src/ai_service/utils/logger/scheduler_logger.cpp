#include "ai_service/utils/logger/scheduler_logger.h"

#include "ai_service/config/settings.h"

namespace ai_service::utils::logger {

ai_service_common::utils::Logger& get_scheduler_logger() {
  // A failed first set-up leaves the static unset, so the next call tries again.
  static ai_service_common::utils::Logger& logger = ai_service_common::utils::get_logger(config::get_common_settings()->scheduler_log_file);
  return logger;
}

}  // namespace ai_service::utils::logger
