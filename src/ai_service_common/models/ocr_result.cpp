/*
 * Brings both entry forms of an OCR result to one record, returned as a copy, so changing it
 * leaves `results` untouched.
 */
#include "ai_service_common/models/ocr_result.h"

namespace ai_service_common::models {

BasicOCRResult OcrTaskResult::get_ocr_result(const std::string& file_path) const {
  const auto& entry = results.at(file_path);
  if (const auto* text = std::get_if<std::string>(&entry)) {
    return BasicOCRResult{.text = *text, .confidence = 1.0, .ratio_bounding_box = std::nullopt};
  }
  return std::get<BasicOCRResult>(entry);
}

}  // namespace ai_service_common::models
