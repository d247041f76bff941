// Results of the image-caption server: per image the captions, detected objects and
// described regions, each a text with optional rectangles. The three collections are sets:
// an entry's hash is its text, and two entries are the same only when text and rectangles
// are equal, so repeated entries of a reply or a stored result file collapse on reading.
// The form is also the result file of the image-caption task.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/ratio_bbox.h"
#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

// One caption, detected object or region. Not to be changed while held in a set.
struct BaseImageInfo {
  static constexpr std::string_view record_name = "BaseImageInfo";
  std::string text;
  std::optional<std::vector<RatioBbox>> ratio_bounding_box;  // an empty list is not null

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text, record::Required{});
    v("ratio_bounding_box", self.ratio_bounding_box);
  }
  // Text and rectangles equal, each box field by field with exact comparison.
  bool operator==(const BaseImageInfo&) const = default;
};

}  // namespace ai_service_common::models

// The hash of the text alone: equal entries share it, and so do entries that differ only in
// their rectangles.
template <>
struct std::hash<ai_service_common::models::BaseImageInfo> {
  std::size_t operator()(const ai_service_common::models::BaseImageInfo& info) const noexcept {
    return std::hash<std::string>{}(info.text);
  }
};

namespace ai_service_common::models {

// A set of BaseImageInfo in the order entries were first read, so that what is written and
// walked follows the server's order with repeats removed. Read from an array, written as one.
using ImageInfoSet = record::OrderedSet<BaseImageInfo>;

// Everything the server found in one image; the same entry may be in several sets.
struct BaseImageInfos {
  static constexpr std::string_view record_name = "BaseImageInfos";
  ImageInfoSet captions;
  ImageInfoSet object_infos;
  ImageInfoSet region_infos;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("captions", self.captions);
    v("object_infos", self.object_infos);
    v("region_infos", self.region_infos);
  }
  bool operator==(const BaseImageInfos&) const = default;
};

// The image-caption server's per-file result; `results` may be absent (then empty).
struct ImageCaptionTaskResult {
  static constexpr std::string_view record_name = "ImageCaptionTaskResult";
  record::OrderedMap<BaseImageInfos> results;
  std::vector<std::string> failed_files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results);
    v("failed_files", self.failed_files);
  }
  bool operator==(const ImageCaptionTaskResult&) const = default;
};

// The image-caption server's reply to POST "/task".
struct ImageCaptionAppResponse : response::AppResponse {
  static constexpr std::string_view record_name = "ImageCaptionAppResponse";
  ImageCaptionTaskResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models
