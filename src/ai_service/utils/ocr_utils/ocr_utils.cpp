/*
 * Offers the language table's codes under OCR-facing names and checks OCR language lists against
 * it. It holds no table of its own, so a code added to language_mapping is accepted here as well.
 */
#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include "ai_service/utils/language_mapping/language_mapping.h"

#include <stdexcept>

namespace ai_service::utils::ocr_utils {

namespace lm = ai_service::utils::language_mapping;

std::vector<std::string> get_supported_ocr_languages() { return lm::get_supported_language_codes(); }

std::vector<std::string> _get_fallback_languages() { return {"cht"}; }

std::optional<std::vector<std::string>> validate_ocr_languages(std::optional<std::vector<std::string>> languages) {
  // Nothing to check in an absent or empty list; neither is replaced by the fallback languages.
  if (!languages || languages->empty()) return languages;
  const auto invalid = lm::find_unsupported_codes(*languages);
  // The label passed here is the only difference from the text of validate_language_codes, which
  // says "Supported codes".
  if (!invalid.empty()) throw std::invalid_argument(lm::invalid_codes_message(invalid, "Supported language codes"));
  return languages;
}

}  // namespace ai_service::utils::ocr_utils
