// The service's named log files: where they lie, their level and their rotating handler.
#include "ai_service_common/utils/logger.h"

#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"

#include <algorithm>
#include <cctype>

namespace ai_service_common::utils {
namespace {

// Allocated once and never deleted, so it is still usable while static objects are destroyed at
// exit.
std::mutex& setup_mutex() {
  static std::mutex& mutex = *new std::mutex();
  return mutex;
}

}  // namespace

LogLevel get_log_level() {
  std::string text = config::get_service_settings().log_level;
  // The lambda takes unsigned char because std::toupper is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return level_from_name(text).value_or(LogLevel::INFO);
}

Logger& setup_logger(const std::string& name, const std::string& log_file, std::optional<LogLevel> level) {
  // value_or evaluates its argument first, so the setting is read even when a level is passed.
  const LogLevel chosen = level.value_or(get_log_level());
  Logger& logger = named_logger(name);
  // Testing for a handler and attaching one is one step, so a logger never gets two.
  std::lock_guard lock(setup_mutex());
  logger.set_level(chosen);
  // A logger that has a handler keeps it with its old level and file; log_file is then ignored.
  if (logger.has_handlers()) return logger;
  LogFile::Rotation rotation{kLogMaxBytes, kLogBackupCount, add_gzip_extension, compress_log_file};
  logger.add_handler(std::make_shared<RotatingFileHandler>(
      log_file, chosen, LogFormatter(kNamedLogPattern, kNamedLogDateFormat), std::move(rotation)));
  return logger;
}

std::filesystem::path get_log_path(const std::string& name) {
  const auto& settings = config::get_service_settings();
  return concat_paths({settings.service_system_dir, settings.log_dir, name + ".log"});
}

Logger& get_logger(const std::string& name) {
  const auto path = get_log_path(name);
  // The folder must exist first, because the handler opens its file when constructed.
  if (path.has_parent_path()) FileUtils::ensure_directory_exists(path.parent_path());
  return setup_logger(name, path.string());
}

Logger& get_common_logger() {
  // If get_logger throws, the static stays uninitialised and the next call tries again.
  static Logger& logger = get_logger("ai_service_common");
  return logger;
}

Logger& common_logger_or_bare() noexcept {
  try {
    return get_common_logger();
  } catch (...) {
    // Needs neither settings nor a file; without a handler up the chain, Logger::log sends
    // warnings and worse to standard error.
    return named_logger("ai_service_common");
  }
}

}  // namespace ai_service_common::utils
