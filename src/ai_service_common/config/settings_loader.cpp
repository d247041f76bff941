/*
 * Gathers setting texts from the environment and two dotenv files into one map, and parses
 * booleans and integers from text. Keys are lowered on the way in and again on lookup, so their
 * letter case does not matter. Precedence comes from the order of reading: the environment fills
 * the map first, and the files only add keys that are still missing.
 */
#include "ai_service_common/config/settings_loader.h"

#include "ai_service_common/config/dotenv.h"

#include <charconv>

extern char** environ;

namespace ai_service_common::config {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

SettingsSources SettingsSources::read() {
  SettingsSources sources;
  // The environment first. Two spellings of one key in it: the later one counts.
  std::map<std::string, std::string, std::less<>> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first "=", so a value may itself contain "=": "A=b=c" gives key "a" and value
    // "b=c".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    environment[lower_ascii(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  sources.values_ = std::move(environment);
  // .env.local must come before .env, since add_if_missing keeps the entry that arrived first.
  for (const char* file : {".env.local", ".env"}) {
    if (auto entries = read_dotenv_file(file)) {
      // Within one file the last line of a key counts, as for the environment.
      std::map<std::string, std::string, std::less<>> in_file;
      for (auto& [key, value] : *entries) in_file[lower_ascii(key)] = std::move(value);
      for (auto& [key, value] : in_file) sources.add_if_missing(key, std::move(value));
    }
  }
  return sources;
}

std::optional<std::string> SettingsSources::find(std::string_view key) const {
  if (auto it = values_.find(lower_ascii(key)); it != values_.end()) return it->second;
  return std::nullopt;
}

void SettingsSources::add_if_missing(std::string_view key, std::string value) {
  // try_emplace leaves an existing entry alone, even one whose text is empty.
  values_.try_emplace(lower_ascii(key), std::move(value));
}

std::optional<bool> parse_bool_word(std::string_view text) {
  const std::string word = lower_ascii(text);
  for (const char* yes : {"true", "t", "yes", "y", "on", "1"}) {
    if (word == yes) return true;
  }
  for (const char* no : {"false", "f", "no", "n", "off", "0"}) {
    if (word == no) return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // std::from_chars accepts "-" but not "+", so the plus is removed here. A digit must follow it,
  // otherwise "+-5" would pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses empty text and values outside 64 bits through ec, and trailing characters such as
  // "12x" through the end position.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace ai_service_common::config
