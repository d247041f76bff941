// Named loggers in a dotted hierarchy under one root, and the set-up of the service's named
// log files.
//
//   auto& log = get_logger("ocr");                  // logs to <system>/<logs>/ocr.log
//   log.info("queued {} files", files.size());      // fmt-style placeholders
//   try { ... } catch (...) { log.exception("Error saving file: {}", path); }
//
// A record carries the base name and line of the logging statement (taken with
// std::source_location when the format string is bound) and passes to the handlers of its
// logger and of every ancestor up to the root; a handler added at the root therefore sees
// the records of every logger. A record below its logger's effective level costs one
// comparison and is never formatted.
//
// Thread safety: every function and every Logger member is thread-safe. Ownership: loggers
// are created on first request and live until the process ends; callers hold references.
#pragma once

#include "ai_service_common/utils/log_handler.h"
#include "ai_service_common/utils/log_level.h"

#include <fmt/format.h>

#include <atomic>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ai_service_common::utils {

// A format string checked at compile time against the arguments, together with the place
// of the logging statement that wrote it.
template <class... Args>
struct BasicLogFormat {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval BasicLogFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  // A format chosen at run time: log.error(fmt::runtime(text), ...). A mismatch with the
  // arguments is logged as an unformattable message instead of failing the caller.
  BasicLogFormat(fmt::basic_runtime<char> text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}

  fmt::format_string<Args...> format;
  std::source_location location;
};

template <class... Args>
using LogFormat = BasicLogFormat<std::type_identity_t<Args>...>;

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }
  // The nearest existing ancestor; null for the root.
  Logger* parent() const noexcept { return parent_.load(std::memory_order_acquire); }

  LogLevel level() const noexcept { return level_.load(std::memory_order_relaxed); }
  void set_level(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }
  // The first level set on this logger or an ancestor (the root's by default is WARNING).
  LogLevel effective_level() const noexcept;
  bool is_enabled_for(LogLevel level) const noexcept {
    return static_cast<int>(level) >= static_cast<int>(effective_level());
  }

  void add_handler(std::shared_ptr<LogHandler> handler);
  // The service never removes handlers; tests detach the ones they attached.
  void remove_handler(const std::shared_ptr<LogHandler>& handler);
  bool has_handlers() const;
  std::vector<std::shared_ptr<LogHandler>> handlers() const;

  template <class... Args>
  void debug(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::DEBUG, false, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::INFO, false, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warning(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::WARNING, false, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::ERROR, false, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void critical(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::CRITICAL, false, format, std::forward<Args>(args)...);
  }
  // At ERROR, with the trace of the error being handled (type, what() and nested causes)
  // on the lines after the message. Meant for catch blocks; outside one it logs the message
  // alone.
  template <class... Args>
  void exception(LogFormat<Args...> format, Args&&... args) {
    log_formatted(LogLevel::ERROR, true, format, std::forward<Args>(args)...);
  }

  // Logs an already formatted message. `trace` goes on the lines after it.
  void log(LogLevel level, std::string message, std::source_location where = std::source_location::current(),
           std::optional<std::string> trace = std::nullopt);

 private:
  friend class LoggerRegistry;
  Logger(std::string name, Logger* parent, LogLevel level);

  template <class... Args>
  void log_formatted(LogLevel level, bool with_trace, const LogFormat<Args...>& format, Args&&... args) {
    if (!is_enabled_for(level)) return;
    std::string message;
    try {
      message = fmt::format(format.format, std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      message = fmt::format("<unformattable message: {}>", e.what());
    }
    dispatch(level, std::move(message), format.location, with_trace);
  }
  void dispatch(LogLevel level, std::string message, std::source_location where, bool with_trace);

  const std::string name_;
  std::atomic<Logger*> parent_;
  std::atomic<LogLevel> level_;
  mutable std::mutex handlers_mutex_;
  std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// The root of the hierarchy (name "root", level WARNING, no handlers until one is added).
Logger& root_logger();

// The logger of `name`, created at the first request without handlers and without a level
// of its own; the empty name is the root. Sets up no file: see get_logger.
Logger& named_logger(std::string_view name);

// ---------------------------------------------------------------------------------------
// The service's named log files

inline constexpr std::uintmax_t kLogMaxBytes = 5242880;
inline constexpr int kLogBackupCount = 10;

// The level named by the `log_level` setting in any letter case; INFO for any other text.
LogLevel get_log_level();

// Sets the logger's level (every call) and, when it has no handler yet, attaches the
// rotating gzip file handler for `log_file` at the same level. Throws the file system error
// when the file cannot be opened; the logger then stays without a handler.
Logger& setup_logger(const std::string& name, const std::string& log_file,
                     std::optional<LogLevel> level = std::nullopt);

// <service_system_dir>/<log_dir>/<name>.log, joined and not resolved.
std::filesystem::path get_log_path(const std::string& name);

// The logger `name` writing to get_log_path(name); creates the log folder when missing.
Logger& get_logger(const std::string& name);

// The logger "ai_service_common" of the common utilities.
Logger& get_common_logger();

// get_common_logger(), or the bare logger of that name when its file cannot be set up:
// for reporting an error without raising another in its place.
Logger& common_logger_or_bare() noexcept;

}  // namespace ai_service_common::utils
