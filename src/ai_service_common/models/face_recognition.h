// Results of the face-recognition server (its reply to the common file-task request): for
// each processed image the faces found in it, each with its feature vector, estimated age,
// five landmark points, bounding box, image data and detection score. The service hands
// these on whole and interprets none of them; the one piece of logic is turning a box given
// by position and size into corner points.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

struct Point {
  static constexpr std::string_view record_name = "Point";
  double x = 0.0;  // "X coordinate"
  double y = 0.0;  // "Y coordinate"

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("x", self.x, record::Required{});
    v("y", self.y, record::Required{});
  }
  bool operator==(const Point&) const = default;
};

struct BoundingBox {
  static constexpr std::string_view record_name = "BoundingBox";
  Point top_left;      // "Top-left corner of the bounding box"
  Point bottom_right;  // "Bottom-right corner of the bounding box"

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("top_left", self.top_left, record::Required{});
    v("bottom_right", self.bottom_right, record::Required{});
  }
  bool operator==(const BoundingBox&) const = default;
};

struct Landmark {
  static constexpr std::string_view record_name = "Landmark";
  Point left_eye;     // "Left eye position"
  Point right_eye;    // "Right eye position"
  Point nose;         // "Nose position"
  Point mouth_left;   // "Left corner of mouth"
  Point mouth_right;  // "Right corner of mouth"

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("left_eye", self.left_eye, record::Required{});
    v("right_eye", self.right_eye, record::Required{});
    v("nose", self.nose, record::Required{});
    v("mouth_left", self.mouth_left, record::Required{});
    v("mouth_right", self.mouth_right, record::Required{});
  }
  bool operator==(const Landmark&) const = default;
};

// One detected face. The landmark points are read from "landmarks" (or "landmark") and
// written as "landmark". The bounding box is held as the JSON object it was given in (after
// `convert_bounding_box`), so its numbers are written back exactly; a corner-point object
// reads as a BoundingBox through record::from_json<BoundingBox>.
struct FaceInfoData {
  static constexpr std::string_view record_name = "FaceInfoData";
  std::vector<double> feature;               // "Face feature vector as list of floats"
  std::optional<std::int64_t> age;           // "Estimated age of the person"; 0..150
  std::optional<Landmark> landmark;          // "Facial landmark points"
  std::optional<record::Json> bounding_box;  // "Bounding box of the detected face"; an object
  std::optional<std::string> image;          // "Raw image data as string (base64 encoded or binary)"
  std::optional<std::int64_t> score;         // "Face detection confidence score"; >= 0

  // Runs on the raw "bounding_box" value before its type check. An object with
  // "top_left" and "bottom_right" passes unchanged; otherwise one with "x", "y", "width"
  // and "height" becomes {"top_left": {x, y}, "bottom_right": {x + width, y + height}}
  // (integers stay integers); anything else passes unchanged. Throws record::FieldError
  // when the position and size are not numbers.
  static record::Json convert_bounding_box(const record::Json& raw);

  // Validated assignment: sets the member `field` (its field name) to `value` with the
  // checks of reading, the box conversion included. On failure throws
  // record::ValidationError and leaves the record unchanged; an undeclared field name
  // throws std::invalid_argument.
  void assign(std::string_view field, const record::Json& value);

  static void check_age(std::optional<std::int64_t>& age);
  static void check_score(std::optional<std::int64_t>& score);
  static void check_bounding_box_object(std::optional<record::Json>& box);

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("feature", self.feature);
    v("age", self.age, record::After{check_age});
    v("landmark", self.landmark, record::ReadAlias{"landmarks"});
    v("bounding_box", self.bounding_box, record::Before{convert_bounding_box},
      record::After{check_bounding_box_object});
    v("image", self.image);
    v("score", self.score, record::After{check_score});
  }
  bool operator==(const FaceInfoData&) const = default;
};

// The result of one face-recognition request, keyed by each file as the request listed it;
// an empty list means no faces were found.
struct FaceRecognitionTaskResult {
  static constexpr std::string_view record_name = "FaceRecognitionTaskResult";
  record::OrderedMap<std::vector<FaceInfoData>> results;  // required when read
  std::vector<std::string> failed_files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results, record::Required{});
    v("failed_files", self.failed_files);
  }
  bool operator==(const FaceRecognitionTaskResult&) const = default;
};

// The face-recognition server's reply to POST "/task".
struct FaceRecognitionAppResponse : response::AppResponse {
  static constexpr std::string_view record_name = "FaceRecognitionAppResponse";
  FaceRecognitionTaskResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models
