// Results of the OCR server: per file either the plain recognised text or a record with
// confidence and rectangles, and the one record form every entry can be read in.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/ratio_bbox.h"
#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ai_service_common::models {

struct BasicOCRResult {
  static constexpr std::string_view record_name = "BasicOCRResult";
  std::string text;
  std::optional<double> confidence;  // any number; no range applies
  std::optional<std::vector<RatioBbox>> ratio_bounding_box;  // an empty list is not null

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text, record::Required{});
    v("confidence", self.confidence);
    v("ratio_bounding_box", self.ratio_bounding_box);
  }
  bool operator==(const BasicOCRResult&) const = default;
};

struct OcrTaskResult {
  static constexpr std::string_view record_name = "OcrTaskResult";
  // A JSON string stays text (never parsed as a record); an object is a BasicOCRResult.
  record::OrderedMap<std::variant<std::string, BasicOCRResult>> results;  // required when read
  std::vector<std::string> failed_files;

  // The entry of `file_path` as a record: a plain text becomes {text, confidence 1.0, no
  // boxes}; a record is returned as stored. Throws std::out_of_range for a key that
  // `results` does not hold.
  BasicOCRResult get_ocr_result(const std::string& file_path) const;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results, record::Required{});
    v("failed_files", self.failed_files);
  }
  bool operator==(const OcrTaskResult&) const = default;
};

// The OCR server's reply to POST "/task"; an invalid `data` fails the whole reply.
struct OCRAppResponse : response::AppResponse {
  static constexpr std::string_view record_name = "OCRAppResponse";
  OcrTaskResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models
