// The service's main log: the logger named by the `scheduler_log_file` setting (default
// "scheduler"), writing <system>/<logs>/<name>.log. The scheduler, the stores, the tasks,
// the senders and the inference client log through it.
//
// Thread safety: thread-safe. The name is read from the settings at the first call and kept
// for the life of the process; the logger lives until the process ends.
#pragma once

#include "ai_service_common/utils/logger.h"

namespace ai_service::utils::logger {

ai_service_common::utils::Logger& get_scheduler_logger();

}  // namespace ai_service::utils::logger
