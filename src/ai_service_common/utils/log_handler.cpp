/*
 * Drops records below the handler's level, formats the others and passes the text to emit(), which
 * for file handlers writes to the shared LogFile.
 */
#include "ai_service_common/utils/log_handler.h"

#include "ai_service_common/utils/exception_trace.h"

#include <cstdio>

namespace ai_service_common::utils {

LogHandler::LogHandler(LogLevel level, LogFormatter formatter) : level_(level), formatter_(std::move(formatter)) {}

void LogHandler::handle(const LogRecord& record) noexcept {
  if (static_cast<int>(record.level) < static_cast<int>(level())) return;
  try {
    emit(record, formatter_.format(record));
  } catch (...) {
    // A logging failure must never reach the code that logged; the record is dropped.
    try {
      // Building this report allocates memory and can throw as well; the inner catch then prints a
      // fixed text that needs none.
      const std::string report = "--- Logging error ---\n" + current_exception_trace() + "\nMessage: " +
                                 record.message + "\nLogged from " + record.location.file_name() + ":" +
                                 std::to_string(record.location.line()) + "\n";
      std::fputs(report.c_str(), stderr);
    } catch (...) {
      std::fputs("--- Logging error ---\n", stderr);
    }
  }
}

// The file is opened here, so an unusable path throws from the constructor rather than at the
// first record.
FileHandler::FileHandler(const std::filesystem::path& path, LogLevel level, LogFormatter formatter)
    : LogHandler(level, std::move(formatter)), file_(LogFile::open(path)) {}

void FileHandler::emit(const LogRecord&, const std::string& text) { file_->write(text); }

RotatingFileHandler::RotatingFileHandler(const std::filesystem::path& path, LogLevel level, LogFormatter formatter,
                                         LogFile::Rotation rotation)
    : FileHandler(path, level, std::move(formatter)) {
  // Handlers of the same path share one file, so this rotation is ignored if another handler has
  // already set one.
  file().enable_rotation(std::move(rotation));
}

}  // namespace ai_service_common::utils
