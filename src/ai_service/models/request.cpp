#include "ai_service/models/request.h"

#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include <stdexcept>

namespace ai_service::models {

void check_client_id(std::string& id) {
  using ai_service_common::record::FieldError;
  if (id.empty()) throw FieldError("String should have at least 1 character", "string_too_short");
  if (id.size() > kMaxClientIdBytes) {
    throw FieldError("String should have at most " + std::to_string(kMaxClientIdBytes) + " bytes", "string_too_long");
  }
  if (id.find('\0') != std::string::npos) throw FieldError("String should not contain a NUL character");
}

void check_optional_client_id(std::optional<std::string>& id) {
  if (id) check_client_id(*id);
}

void OcrConfigRequest::validate_languages(std::optional<std::vector<std::string>>& languages) {
  try {
    utils::ocr_utils::validate_ocr_languages(languages);
  } catch (const std::invalid_argument& e) {
    throw ai_service_common::record::FieldError(e.what());
  }
}

}  // namespace ai_service::models
