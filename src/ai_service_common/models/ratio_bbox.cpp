#include "ai_service_common/models/ratio_bbox.h"

namespace ai_service_common::models {

RatioBbox RatioBbox::make(double x_min, double y_min, double x_max, double y_max) {
  return record::validated(RatioBbox{.x_min = x_min, .y_min = y_min, .x_max = x_max, .y_max = y_max});
}

void RatioBbox::validate_coordinates(double& value) {
  // Written so that NaN, for which every comparison is false, fails too.
  if (!(0.0 <= value && value <= 1.0)) throw record::FieldError("Coordinate must be between 0.0 and 1.0");
}

void RatioBbox::validate_bbox() const {
  if (x_min >= x_max) throw record::FieldError("x_min must be less than x_max");
  if (y_min >= y_max) throw record::FieldError("y_min must be less than y_max");
}

}  // namespace ai_service_common::models
