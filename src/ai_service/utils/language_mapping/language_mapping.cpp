/*
 * Translates client language codes into OCR language names by scanning one constant table, and
 * builds the error texts for codes that are not in it. The list functions first collect all
 * unsupported codes through find_unsupported_codes and throw one message naming them; only a clean
 * list is converted or returned. The single-code lookup scans the table itself and throws on its
 * own.
 */
#include "ai_service/utils/language_mapping/language_mapping.h"

#include "ai_service_common/utils/text_encoding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>

namespace ai_service::utils::language_mapping {
namespace {

// Sorts a copy, so the table order that other functions return is untouched.
std::string sorted_supported_codes() {
  auto codes = get_supported_language_codes();
  std::sort(codes.begin(), codes.end());
  return fmt::format("{}", fmt::join(codes, ", "));
}

// The comparison is exact: "ENU" or " enu" does not match "enu". Callers must normalize codes
// beforehand if they want such forms accepted.
bool is_supported(std::string_view code) {
  const auto& table = language_code_to_ocr_map();
  return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.first == code; });
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& language_code_to_ocr_map() {
  // The vector is built once, on the first call, and deliberately not destroyed, so the reference
  // stays valid even for code that runs during process exit. The views point at string literals,
  // which live as long.
  static const auto& table = *new std::vector<std::pair<std::string_view, std::string_view>>{
      {"dan", "latin"}, {"ger", "latin"}, {"enu", "en"},       {"spn", "latin"},       {"fre", "latin"},
      {"ita", "latin"}, {"hun", "latin"}, {"nld", "latin"},    {"nor", "latin"},       {"plk", "latin"},
      {"ptg", "latin"}, {"ptb", "latin"}, {"sve", "latin"},    {"trk", "latin"},       {"csy", "latin"},
      {"rus", "cyrillic"}, {"tha", "latin"}, {"jpn", "japan"}, {"chs", "ch"},          {"cht", "chinese_cht"},
      {"krn", "korean"},
  };
  return table;
}

std::vector<std::string> get_supported_language_codes() {
  std::vector<std::string> codes;
  for (const auto& [code, ocr] : language_code_to_ocr_map()) codes.emplace_back(code);
  return codes;
}

std::vector<std::string> find_unsupported_codes(const std::vector<std::string>& language_codes) {
  std::vector<std::string> invalid;
  for (const auto& code : language_codes) {
    if (!is_supported(code)) invalid.push_back(code);
  }
  return invalid;
}

// Names codes from the front until the next one, with its separator, would pass
// kMaxNamedCodesBytes. For 100000 times "xx" the first takes 2 bytes and each later one 4, so
// 16384 codes fill 65534 bytes and the text ends with " and 83616 more".
std::string invalid_codes_message(const std::vector<std::string>& invalid, std::string_view supported_label) {
  // Every refused code is named; the codes come from the client, so each is cut to a short
  // prefix, and only a list far beyond any real request is cut off, with a count of the rest.
  std::string named;
  std::size_t count = 0;
  for (const auto& code : invalid) {
    const std::string shown = (count > 0 ? ", " : "") + ai_service_common::utils::short_prefix(code);
    // Stopping here, rather than skipping to a shorter code, keeps the named codes an unbroken
    // start of the list, so the remainder is a plain subtraction.
    if (named.size() + shown.size() > kMaxNamedCodesBytes) break;
    named += shown;
    ++count;
  }
  if (count < invalid.size()) named += fmt::format(" and {} more", invalid.size() - count);
  return fmt::format("Invalid language code(s): {}. {}: {}", named, supported_label, sorted_supported_codes());
}

std::vector<std::string> convert_to_ocr_languages(const std::optional<std::vector<std::string>>& language_codes) {
  if (!language_codes || language_codes->empty()) return {};
  const auto invalid = find_unsupported_codes(*language_codes);
  // Checked before converting, because get_ocr_language_from_code would throw at the first bad
  // code and name only that one.
  if (!invalid.empty()) throw std::invalid_argument(invalid_codes_message(invalid, "Supported codes"));
  std::vector<std::string> result;
  for (const auto& code : *language_codes) {
    auto ocr = get_ocr_language_from_code(code);
    // Many codes share one OCR language, so {"enu", "dan", "fre"} becomes {"en", "latin"}. The
    // linear search is cheap, as the result cannot outgrow the few distinct names in the table.
    if (std::find(result.begin(), result.end(), ocr) == result.end()) result.push_back(std::move(ocr));
  }
  return result;
}

std::optional<std::vector<std::string>> validate_language_codes(std::optional<std::vector<std::string>> language_codes) {
  // An absent list and an empty one both pass, and each comes back as it was, so the caller can
  // still tell them apart.
  if (!language_codes || language_codes->empty()) return language_codes;
  const auto invalid = find_unsupported_codes(*language_codes);
  if (!invalid.empty()) throw std::invalid_argument(invalid_codes_message(invalid, "Supported codes"));
  return language_codes;
}

std::string get_ocr_language_from_code(std::string_view language_code) {
  for (const auto& [code, ocr] : language_code_to_ocr_map()) {
    if (code == language_code) return std::string(ocr);
  }
  throw std::invalid_argument(
      fmt::format("Invalid language code: {}. Supported codes: {}",
                  ai_service_common::utils::short_prefix(language_code), sorted_supported_codes()));
}

}  // namespace ai_service::utils::language_mapping
