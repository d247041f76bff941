/*
 * Keeps the process-wide tree of named loggers and sends each record up it. The registry creates a
 * logger on its first request and links it to its nearest existing ancestor; loggers are never
 * deleted, so raw pointers and references to them stay valid. A record that passes the level test
 * is offered to the handlers of its logger and then of each parent up to the root. Tree changes
 * are serialised by the registry's mutex, while logging threads follow the atomic parent pointers
 * without it.
 */
#include "ai_service_common/utils/logger.h"

#include "ai_service_common/utils/exception_trace.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace ai_service_common::utils {

// Creates loggers and keeps each one's parent the nearest existing ancestor, also when a
// logger "a" is created after its child "a.b".
class LoggerRegistry {
 public:
  static LoggerRegistry& instance() {
    static LoggerRegistry& registry = *new LoggerRegistry();
    return registry;
  }

  Logger& root() { return *root_; }

  Logger& get(std::string_view name) {
    if (name.empty() || name == root_->name()) return *root_;
    std::lock_guard lock(mutex_);
    const std::string key(name);
    if (auto it = loggers_.find(key); it != loggers_.end()) return *it->second;
    Logger* parent = nearest_ancestor(key);
    auto* logger = new Logger(key, parent, LogLevel::NOTSET);
    // Descendants that so far hung from an ancestor above the new logger now hang from it.
    const std::string prefix = key + ".";
    // The map is sorted, so names with the prefix form one run starting at lower_bound: for "a"
    // that is "a.b", "a.b.c" but not "ab".
    for (auto it = loggers_.lower_bound(prefix); it != loggers_.end() && it->first.starts_with(prefix); ++it) {
      Logger* child = it->second;
      Logger* current = child->parent();
      // Both names are ancestors of the child, so the shorter one is higher. Creating "a.b" moves
      // "a.b.c" away from "a" (1 < 3), but "a.b.c.d" stays under "a.b.c". The root needs its own
      // test because its name's length says nothing about its place.
      if (current == root_ || current->name().size() < key.size()) {
        child->parent_.store(logger, std::memory_order_release);
      }
    }
    loggers_.emplace(key, logger);
    return *logger;
  }

 private:
  LoggerRegistry() : root_(new Logger("root", nullptr, LogLevel::WARNING)) {}

  Logger* nearest_ancestor(const std::string& name) const {
    std::string_view rest = name;
    // For "a.b.c" this tries "a.b", then "a", then falls back to the root. The caller holds
    // mutex_.
    for (auto dot = rest.rfind('.'); dot != std::string_view::npos; dot = rest.rfind('.')) {
      rest = rest.substr(0, dot);
      if (auto it = loggers_.find(std::string(rest)); it != loggers_.end()) return it->second;
    }
    return root_;
  }

  std::mutex mutex_;
  Logger* const root_;
  std::map<std::string, Logger*, std::less<>> loggers_;
};

Logger::Logger(std::string name, Logger* parent, LogLevel level)
    : name_(std::move(name)), parent_(parent), level_(level) {}

LogLevel Logger::effective_level() const noexcept {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent()) {
    const LogLevel level = logger->level();
    if (level != LogLevel::NOTSET) return level;
  }
  return LogLevel::NOTSET;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard lock(handlers_mutex_);
  for (const auto& existing : handlers_) {
    if (existing == handler) return;
  }
  handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
  std::lock_guard lock(handlers_mutex_);
  std::erase(handlers_, handler);
}

bool Logger::has_handlers() const {
  std::lock_guard lock(handlers_mutex_);
  return !handlers_.empty();
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  return handlers_;
}

void Logger::log(LogLevel level, std::string message, std::source_location where, std::optional<std::string> trace) {
  // Tested again because log() is public and can be called without passing through log_formatted.
  if (!is_enabled_for(level)) return;
  LogRecord record{name_, level, std::move(message), std::move(trace), std::chrono::system_clock::now(), where,
                   static_cast<int>(::getpid())};
  bool handled = false;
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent()) {
    // handlers() returns a copy, so no handler runs under the logger's lock.
    for (const auto& handler : logger->handlers()) {
      // Set even if the handler's own level then drops the record, which also rules out the
      // fallback below.
      handled = true;
      handler->handle(record);
    }
  }
  // A warning or worse that no handler takes still reaches the operator.
  if (!handled && static_cast<int>(level) >= static_cast<int>(LogLevel::WARNING)) {
    std::string line = record.message;
    if (record.trace) line += "\n" + *record.trace;
    line += "\n";
    std::fputs(line.c_str(), stderr);
  }
}

void Logger::dispatch(LogLevel level, std::string message, std::source_location where, bool with_trace) {
  std::optional<std::string> trace;
  if (with_trace) {
    if (auto text = current_exception_trace(); !text.empty()) trace = std::move(text);
  }
  log(level, std::move(message), where, std::move(trace));
}

Logger& root_logger() { return LoggerRegistry::instance().root(); }

Logger& named_logger(std::string_view name) { return LoggerRegistry::instance().get(name); }

}  // namespace ai_service_common::utils
