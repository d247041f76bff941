// Log handlers: where records go once a logger lets them through. A handler has its own
// level and line format; the file handlers write through the process's one LogFile of
// their path.
//
// Thread safety: handle() may be called from any thread; file handlers serialise on their
// file's lock. Ownership: handlers are shared (std::shared_ptr) by the loggers they are
// attached to and live as long as the longest of them.
#pragma once

#include "ai_service_common/utils/log_file.h"
#include "ai_service_common/utils/log_formatter.h"
#include "ai_service_common/utils/log_level.h"
#include "ai_service_common/utils/log_record.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ai_service_common::utils {

class LogHandler {
 public:
  explicit LogHandler(LogLevel level = LogLevel::NOTSET, LogFormatter formatter = LogFormatter());
  virtual ~LogHandler() = default;
  LogHandler(const LogHandler&) = delete;
  LogHandler& operator=(const LogHandler&) = delete;

  LogLevel level() const noexcept { return level_.load(std::memory_order_relaxed); }
  void set_level(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }
  const LogFormatter& formatter() const noexcept { return formatter_; }

  // Formats and emits the record when its level is at or above the handler's. Never throws:
  // a failure is reported with its trace on standard error and the record is lost.
  void handle(const LogRecord& record) noexcept;

 protected:
  // Writes one formatted record (without a line break); may throw.
  virtual void emit(const LogRecord& record, const std::string& text) = 0;

 private:
  std::atomic<LogLevel> level_;
  const LogFormatter formatter_;
};

// Appends each record as one line to a file, opened (and created) at construction.
class FileHandler : public LogHandler {
 public:
  // Throws std::system_error when the file cannot be opened.
  FileHandler(const std::filesystem::path& path, LogLevel level, LogFormatter formatter);

  const std::filesystem::path& path() const noexcept { return file_->path(); }

 protected:
  void emit(const LogRecord& record, const std::string& text) override;
  LogFile& file() noexcept { return *file_; }

 private:
  std::shared_ptr<LogFile> file_;
};

// A file handler that rotates its file by size into `backup_count` numbered backups.
class RotatingFileHandler : public FileHandler {
 public:
  RotatingFileHandler(const std::filesystem::path& path, LogLevel level, LogFormatter formatter,
                      LogFile::Rotation rotation);
};

}  // namespace ai_service_common::utils
