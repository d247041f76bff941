/*
 * Splits the pattern once, at construction, into a list of literal texts and fields, so a bad
 * pattern fails there and not at the first record. format() then walks that list and appends each
 * piece's text. It changes no member, and the time conversion uses local buffers, which lets
 * threads share a formatter.
 */
#include "ai_service_common/utils/log_formatter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ai_service_common::utils {
namespace {

// "src/a.cpp" gives "a.cpp"; a path without a slash is returned whole.
std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string local_time_text(std::chrono::system_clock::time_point when, const std::string& format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  std::array<char, 256> buffer{};
  // strftime returns 0 when the text does not fit the buffer, so an overlong date comes out empty.
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &parts);
  return std::string(buffer.data(), n);
}

int milliseconds_of(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  // Subtracting the whole seconds leaves the rest: 12.345 s gives 12345 - 12000 = 345.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since) -
                  std::chrono::duration_cast<std::chrono::seconds>(since);
  return static_cast<int>(ms.count());
}

}  // namespace

LogFormatter::LogFormatter(std::string pattern, std::optional<std::string> date_format)
    : pattern_(std::move(pattern)), date_format_(std::move(date_format)) {
  // The array size must equal the number of entries: a spare one would have an empty name, which
  // "%()s" would match.
  static constexpr std::array<std::pair<std::string_view, Field>, 11> kFields{{
      {"name", Field::kName},
      {"levelname", Field::kLevelName},
      {"levelno", Field::kLevelNo},
      {"asctime", Field::kAscTime},
      {"msecs", Field::kMsecs},
      {"process", Field::kProcess},
      {"pathname", Field::kPathName},
      {"filename", Field::kFileName},
      {"funcName", Field::kFuncName},
      {"lineno", Field::kLineNo},
      {"message", Field::kMessage},
  }};
  std::string literal;
  auto flush_literal = [&] {
    // The exchange empties the literal as it is stored, ready for the next run of text.
    if (!literal.empty()) pieces_.push_back(Piece{Field::kLiteral, std::exchange(literal, {})});
  };
  const std::string_view text = pattern_;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      literal += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      // An escaped percent sign joins the surrounding literal; the extra increment skips its
      // second character.
      literal += '%';
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != '(') {
      throw std::invalid_argument(fmt::format("Invalid log format: {}", pattern_));
    }
    const auto close = text.find(')', i + 2);
    // Exactly one letter, s or d, must follow the parenthesis, so widths and flags as in
    // "%(levelname)-8s" are refused. The letter is not stored: "%(lineno)s" and "%(lineno)d" print
    // the same.
    if (close == std::string_view::npos || close + 1 >= text.size() ||
        std::string_view("sd").find(text[close + 1]) == std::string_view::npos) {
      throw std::invalid_argument(fmt::format("Invalid log format: {}", pattern_));
    }
    // In "%(name)s" with i = 0, close is 6 and the key is the 4 characters from index 2.
    // Afterwards i becomes 7, the "s", and the loop steps past it.
    const std::string_view key = text.substr(i + 2, close - i - 2);
    const auto* found = std::find_if(kFields.begin(), kFields.end(), [&](const auto& f) { return f.first == key; });
    if (found == kFields.end()) {
      throw std::invalid_argument(fmt::format("Invalid log format field: {}", key));
    }
    // The text collected so far must be stored before the field to keep the pattern's order.
    flush_literal();
    pieces_.push_back(Piece{found->second, {}});
    i = close + 1;
  }
  flush_literal();
}

std::string LogFormatter::format(const LogRecord& record) const {
  std::string out;
  out.reserve(record.message.size() + 96);
  for (const auto& piece : pieces_) {
    switch (piece.field) {
      case Field::kLiteral: out += piece.literal; break;
      case Field::kName: out += record.logger_name; break;
      case Field::kLevelName: out += level_name(record.level); break;
      case Field::kLevelNo: out += std::to_string(static_cast<int>(record.level)); break;
      case Field::kAscTime:
        if (date_format_) {
          out += local_time_text(record.created, *date_format_);
        } else {
          out += local_time_text(record.created, "%Y-%m-%d %H:%M:%S");
          out += fmt::format(",{:03d}", milliseconds_of(record.created));
        }
        break;
      // Not padded, unlike the milliseconds in asctime: 7 ms prints "7" here and ",007" there.
      case Field::kMsecs: out += std::to_string(milliseconds_of(record.created)); break;
      case Field::kProcess: out += std::to_string(record.process); break;
      case Field::kPathName: out += record.location.file_name(); break;
      case Field::kFileName: out += base_name(record.location.file_name()); break;
      case Field::kFuncName: out += record.location.function_name(); break;
      case Field::kLineNo: out += std::to_string(record.location.line()); break;
      case Field::kMessage: out += record.message; break;
    }
  }
  // Added whatever the pattern holds, even one without a message field.
  if (record.trace && !record.trace->empty()) {
    out += '\n';
    out += *record.trace;
  }
  return out;
}

}  // namespace ai_service_common::utils
