// The service's named log files: where they lie, their level and their rotating handler.
#include "ai_service_common/utils/logger.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ai_service_common::utils {
namespace {

// Until the settings record exists the log folder comes from the environment directly.
std::string setting_or(const char* key, const char* fallback) {
  const char* value = std::getenv(key);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::mutex& setup_mutex() {
  static std::mutex& mutex = *new std::mutex();
  return mutex;
}

}  // namespace

LogLevel get_log_level() {
  std::string text = setting_or("LOG_LEVEL", "INFO");
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return level_from_name(text).value_or(LogLevel::INFO);
}

Logger& setup_logger(const std::string& name, const std::string& log_file, std::optional<LogLevel> level) {
  const LogLevel chosen = level.value_or(get_log_level());
  Logger& logger = named_logger(name);
  // Testing for a handler and attaching one is one step, so a logger never gets two.
  std::lock_guard lock(setup_mutex());
  logger.set_level(chosen);
  if (logger.has_handlers()) return logger;
  LogFile::Rotation rotation{kLogMaxBytes, kLogBackupCount, add_gzip_extension, compress_log_file};
  logger.add_handler(std::make_shared<RotatingFileHandler>(
      log_file, chosen, LogFormatter(kNamedLogPattern, kNamedLogDateFormat), std::move(rotation)));
  return logger;
}

std::filesystem::path get_log_path(const std::string& name) {
  return std::filesystem::path(setting_or("SERVICE_SYSTEM_DIR", "../.aiservice_system")) /
         setting_or("LOG_DIR", "logs") / (name + ".log");
}

Logger& get_logger(const std::string& name) {
  const auto path = get_log_path(name);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  return setup_logger(name, path.string());
}

Logger& get_common_logger() {
  static Logger& logger = get_logger("ai_service_common");
  return logger;
}

}  // namespace ai_service_common::utils
