#include "ai_service/models/request.h"

#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include <stdexcept>

namespace ai_service::models {

void OcrConfigRequest::validate_languages(std::optional<std::vector<std::string>>& languages) {
  try {
    utils::ocr_utils::validate_ocr_languages(languages);
  } catch (const std::invalid_argument& e) {
    throw ai_service_common::record::FieldError(e.what());
  }
}

}  // namespace ai_service::models
