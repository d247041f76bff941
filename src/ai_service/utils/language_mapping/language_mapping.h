// The table between the three-letter language codes that clients and the task
// configuration use ("enu", "cht", ...) and the OCR server's language names ("en",
// "chinese_cht", "latin", ...), with the conversions and checks made on it.
//
// Thread safety: pure functions over a constant table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::utils::language_mapping {

// The 21 supported codes and their OCR language, in table order.
const std::vector<std::pair<std::string_view, std::string_view>>& language_code_to_ocr_map();

// The supported codes in table order, as a new list.
std::vector<std::string> get_supported_language_codes();

// The OCR languages of the codes, each once, in order of first appearance. Throws
// std::invalid_argument naming every unsupported code ("... Supported codes: ...").
std::vector<std::string> convert_to_ocr_languages(const std::optional<std::vector<std::string>>& language_codes);

// Returns the list unchanged when every code is supported; throws std::invalid_argument
// ("... Supported codes: ...") otherwise.
std::optional<std::vector<std::string>> validate_language_codes(std::optional<std::vector<std::string>> language_codes);

// The OCR language of one code; throws std::invalid_argument for an unsupported code.
std::string get_ocr_language_from_code(std::string_view language_code);

// The codes of `language_codes` that are not supported, in input order, repeats kept.
std::vector<std::string> find_unsupported_codes(const std::vector<std::string>& language_codes);

// How many bytes of refused codes a message names at most: far above any real request (a few
// dozen codes); the request body cap bounds the list anyway.
inline constexpr std::size_t kMaxNamedCodesBytes = 64 * 1024;

// "Invalid language code(s): <codes>. <supported_label>: <all codes sorted>", every refused
// code named in order, repeats kept, each cut to a short prefix (short_prefix) when long;
// codes beyond kMaxNamedCodesBytes are counted (" and <n> more"), not named.
std::string invalid_codes_message(const std::vector<std::string>& invalid, std::string_view supported_label);

}  // namespace ai_service::utils::language_mapping
