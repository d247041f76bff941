/*
 * Turns boxes given by position and size into corner points and holds the range checks of a face.
 * The static functions are hooks that FaceInfoData::fields hands to the record reader: the
 * conversion sees the raw JSON, the checks see the typed member. assign goes back through that
 * same reader, so a changed member meets the same hooks.
 */
#include "ai_service_common/models/face_recognition.h"

#include <limits>
#include <stdexcept>

namespace ai_service_common::models {
namespace {

using record::FieldError;
using record::Json;

// 128 bits hold the sum of any two 64-bit integers, signed or not.
__extension__ using WideInt = __int128;

// The sum of two JSON numbers: integers stay integers while the sum fits, as the server's
// own arithmetic would give them.
Json add_numbers(const Json& a, const Json& b) {
  if (!a.is_number() || !b.is_number()) {
    throw FieldError("Bounding box x, y, width and height must be numbers");
  }
  if (a.is_number_integer() && b.is_number_integer()) {
    auto wide = [](const Json& j) -> WideInt {
      return j.is_number_unsigned() ? static_cast<WideInt>(j.get<std::uint64_t>()) : j.get<std::int64_t>();
    };
    const WideInt sum = wide(a) + wide(b);
    // The signed form is tried first; 9223372036854775807 + 1 does not fit it and is returned
    // unsigned below as 9223372036854775808.
    if (sum >= std::numeric_limits<std::int64_t>::min() && sum <= std::numeric_limits<std::int64_t>::max()) {
      return static_cast<std::int64_t>(sum);
    }
    if (sum >= 0 && sum <= std::numeric_limits<std::uint64_t>::max()) return static_cast<std::uint64_t>(sum);
  }
  // Reached when either number is a float, or when an integer sum fits neither 64-bit type and may
  // lose precision.
  return a.get<double>() + b.get<double>();
}

Json corner(const Json& x, const Json& y) {
  Json point = Json::object();
  point["x"] = x;
  point["y"] = y;
  return point;
}

}  // namespace

Json FaceInfoData::convert_bounding_box(const Json& raw) {
  if (!raw.is_object()) return raw;
  if (raw.contains("top_left") && raw.contains("bottom_right")) return raw;
  if (!(raw.contains("x") && raw.contains("y") && raw.contains("width") && raw.contains("height"))) return raw;
  // The contains checks above must come first: operator[] on a const object requires the key to
  // exist.
  const Json& x = raw["x"];
  const Json& y = raw["y"];
  Json box = Json::object();
  box["top_left"] = corner(x, y);
  box["bottom_right"] = corner(add_numbers(x, raw["width"]), add_numbers(y, raw["height"]));
  return box;
}

void FaceInfoData::check_age(std::optional<std::int64_t>& age) {
  if (!age) return;
  if (*age < 0) throw FieldError("Input should be greater than or equal to 0", "greater_than_equal");
  if (*age > 150) throw FieldError("Input should be less than or equal to 150", "less_than_equal");
}

void FaceInfoData::check_score(std::optional<std::int64_t>& score) {
  if (score && *score < 0) throw FieldError("Input should be greater than or equal to 0", "greater_than_equal");
}

void FaceInfoData::check_bounding_box_object(std::optional<Json>& box) {
  if (box && !box->is_object()) throw FieldError("Input should be a valid dictionary", "dict_type");
}

void FaceInfoData::assign(std::string_view field, const Json& value) {
  // The lookup uses the written names, so the read alias "landmarks" is rejected as unknown.
  Json current = record::to_json(*this);
  if (!current.contains(field)) {
    throw std::invalid_argument(fmt::format("FaceInfoData has no field '{}'", field));
  }
  // The change is made on a JSON copy. *this is replaced after from_json has returned, so a throw
  // leaves the record as it was.
  current[std::string(field)] = value;
  *this = record::from_json<FaceInfoData>(current);
}

}  // namespace ai_service_common::models
