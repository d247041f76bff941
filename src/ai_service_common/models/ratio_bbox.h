// RatioBbox: a rectangle in an image given in fractions of the image size (x of the width,
// y of the height), as the OCR and image-caption servers attach it to what they find.
//
// Every box that is read (from JSON, or built through `make`) holds 0 <= value <= 1 in each
// coordinate, x_min < x_max and y_min < y_max; nothing is clamped or reordered. Assigning a
// member later runs no check.
//
// Thread safety: a plain value type.
#pragma once

#include "ai_service_common/record/record.h"

#include <string_view>

namespace ai_service_common::models {

struct RatioBbox {
  static constexpr std::string_view record_name = "RatioBbox";

  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;

  // Builds a box from its four values with every check of a box read from JSON; throws
  // record::ValidationError listing each failure.
  static RatioBbox make(double x_min, double y_min, double x_max, double y_max);

  // Field check of each coordinate: refuses a value outside [0.0, 1.0], NaN and infinities
  // included, with "Coordinate must be between 0.0 and 1.0".
  static void validate_coordinates(double& value);

  // Record check, run only once all four coordinates passed: x_min < x_max, then
  // y_min < y_max, compared exactly.
  void validate_bbox() const;
  void after_validate() const { validate_bbox(); }

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    const record::After check{validate_coordinates};
    v("x_min", self.x_min, record::Required{}, check);
    v("y_min", self.y_min, record::Required{}, check);
    v("x_max", self.x_max, record::Required{}, check);
    v("y_max", self.y_max, record::Required{}, check);
  }

  bool operator==(const RatioBbox&) const = default;
};

}  // namespace ai_service_common::models
