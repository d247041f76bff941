// One log record: what was logged, by which logger, where in the source and when.
//
// Thread safety: a plain value; made by the logging thread and handed to handlers by
// const reference.
#pragma once

#include "ai_service_common/utils/log_level.h"

#include <chrono>
#include <optional>
#include <source_location>
#include <string>

namespace ai_service_common::utils {

struct LogRecord {
  std::string logger_name;
  LogLevel level = LogLevel::INFO;
  std::string message;  // the message with its arguments merged in
  // The trace of the error being handled, when the record was logged with it: the error's
  // type and text, then each nested cause, one per line.
  std::optional<std::string> trace;
  std::chrono::system_clock::time_point created;
  std::source_location location;
  int process = 0;
};

}  // namespace ai_service_common::utils
