/*
 * Holds the checks that run on client identifiers and OCR languages, reporting a bad value by
 * throwing FieldError.
 */
#include "ai_service/models/request.h"

#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include <stdexcept>

namespace ai_service::models {

namespace {

void check_id_bounds(const std::string& id) {
  using ai_service_common::record::FieldError;
  // Counts bytes, not characters: 4096 pass, 4097 are refused, and a three-byte character counts
  // as three.
  if (id.size() > kMaxClientIdBytes) {
    throw FieldError("String should have at most " + std::to_string(kMaxClientIdBytes) + " bytes", "string_too_long");
  }
  if (id.find('\0') != std::string::npos) throw FieldError("String should not contain a NUL character");
}

}  // namespace

void check_client_id(std::string& id) {
  // Only this check refuses empty text; an orla_id goes straight to the shared bounds.
  if (id.empty()) {
    throw ai_service_common::record::FieldError("String should have at least 1 character", "string_too_short");
  }
  check_id_bounds(id);
}

void check_orla_id(std::optional<std::string>& orla_id) {
  if (orla_id) check_id_bounds(*orla_id);
}

void OcrConfigRequest::validate_languages(std::optional<std::vector<std::string>>& languages) {
  // Turns the validator's std::invalid_argument into a FieldError, keeping its message.
  try {
    utils::ocr_utils::validate_ocr_languages(languages);
  } catch (const std::invalid_argument& e) {
    throw ai_service_common::record::FieldError(e.what());
  }
}

}  // namespace ai_service::models
