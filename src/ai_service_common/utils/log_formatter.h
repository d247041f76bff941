// Turns a log record into its line of text, by a printf-style pattern with named fields:
//
//   "%(asctime)s [%(levelname)s] [PID:%(process)d] %(filename)s:%(lineno)d - %(message)s"
//
// Fields: name, levelname, levelno, asctime, msecs, process, pathname, filename, funcName,
// lineno, message; "%%" is a percent sign. `asctime` is the local time of the record in the
// date format (strftime syntax); without a date format it is "%Y-%m-%d %H:%M:%S" followed
// by a comma and the milliseconds. A record with a trace gets the trace on the lines after
// its line.
//
// Thread safety: immutable after construction; format() may run on any thread.
#pragma once

#include "ai_service_common/utils/log_record.h"

#include <optional>
#include <string>
#include <vector>

namespace ai_service_common::utils {

class LogFormatter {
 public:
  // Throws std::invalid_argument for a pattern with an unknown field or a bad conversion.
  explicit LogFormatter(std::string pattern = "%(message)s", std::optional<std::string> date_format = std::nullopt);

  // The record's text, without a final line break.
  std::string format(const LogRecord& record) const;

  const std::string& pattern() const noexcept { return pattern_; }

 private:
  enum class Field { kLiteral, kName, kLevelName, kLevelNo, kAscTime, kMsecs, kProcess, kPathName, kFileName,
                     kFuncName, kLineNo, kMessage };
  struct Piece {
    Field field;
    std::string literal;
  };

  std::string pattern_;
  std::optional<std::string> date_format_;
  std::vector<Piece> pieces_;
};

// The format of every named log file.
inline constexpr const char* kNamedLogPattern =
    "%(asctime)s [%(levelname)s] [PID:%(process)d] %(filename)s:%(lineno)d - %(message)s";
inline constexpr const char* kNamedLogDateFormat = "%Y-%m-%d %H:%M:%S";

}  // namespace ai_service_common::utils
