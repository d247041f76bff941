/*
 * Turns severity levels into upper-case names and back by scanning one small table, so both
 * directions share the same spellings.
 */
#include "ai_service_common/utils/log_level.h"

#include <array>
#include <utility>

namespace ai_service_common::utils {
namespace {

constexpr std::array<std::pair<LogLevel, std::string_view>, 6> kNames{{
    {LogLevel::NOTSET, "NOTSET"},
    {LogLevel::DEBUG, "DEBUG"},
    {LogLevel::INFO, "INFO"},
    {LogLevel::WARNING, "WARNING"},
    {LogLevel::ERROR, "ERROR"},
    {LogLevel::CRITICAL, "CRITICAL"},
}};

}  // namespace

std::string_view level_name(LogLevel level) noexcept {
  for (const auto& [member, name] : kNames) {
    if (member == level) return name;
  }
  // Reached only by a value outside the enumerators, such as a cast 15.
  return "NOTSET";
}

std::optional<LogLevel> level_from_name(std::string_view name) noexcept {
  for (const auto& [member, text] : kNames) {
    // The text "NOTSET" yields nothing, as an unknown word does.
    if (member != LogLevel::NOTSET && text == name) return member;
  }
  return std::nullopt;
}

}  // namespace ai_service_common::utils
