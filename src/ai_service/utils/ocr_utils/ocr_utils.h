// The OCR-facing view of the supported language codes, and the check that request records
// run on an OCR language list.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ai_service::utils::ocr_utils {

// The supported three-letter codes in table order.
std::vector<std::string> get_supported_ocr_languages();

// The language list to use when the OCR server's own list is not available: {"cht"}.
std::vector<std::string> _get_fallback_languages();

// Returns the list unchanged when every code is supported; otherwise throws
// std::invalid_argument "Invalid language code(s): <codes>. Supported language codes: <sorted>".
std::optional<std::vector<std::string>> validate_ocr_languages(std::optional<std::vector<std::string>> languages);

}  // namespace ai_service::utils::ocr_utils
