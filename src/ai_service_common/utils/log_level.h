// Severity levels of log records, ordered by their numbers so that a level test is one
// comparison.
//
// Thread safety: constants and pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace ai_service_common::utils {

enum class LogLevel : int {
  NOTSET = 0,  // a logger without a level of its own takes its parent's
  DEBUG = 10,
  INFO = 20,
  WARNING = 30,
  ERROR = 40,
  CRITICAL = 50,
};

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" ("NOTSET" for the unset level).
std::string_view level_name(LogLevel level) noexcept;

// The level whose name is exactly `name` (upper case); nothing for any other text.
std::optional<LogLevel> level_from_name(std::string_view name) noexcept;

}  // namespace ai_service_common::utils
