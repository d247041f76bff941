/*
 * Checks the two stages of box validation, first each coordinate alone and then the order of the
 * corners, for boxes read from JSON and boxes built with `make`. Failures of a coordinate carry
 * its name, while those of the corner order are located at the record itself, "[]".
 */
#include "ai_service_common/models/ratio_bbox.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

constexpr char kCoordinate[] = "Coordinate must be between 0.0 and 1.0";

TEST(RatioBboxTest, ReadsAndWritesInFieldOrder) {
  // Negative zero passes the range check because it compares equal to 0.0, and its sign is kept
  // when written.
  EXPECT_EQ(testing::round_trip<RatioBbox>(R"({"y_max": 1, "x_max": 0.75, "extra": 3, "y_min": 0, "x_min": -0.0})"),
            R"({"x_min":-0.0,"y_min":0.0,"x_max":0.75,"y_max":1.0})");
  const auto box = record::from_json_text<RatioBbox>(R"({"x_min": 0.1, "y_min": 0.2, "x_max": 0.3, "y_max": 0.4})");
  EXPECT_EQ(box, (RatioBbox{0.1, 0.2, 0.3, 0.4}));
}

TEST(RatioBboxTest, RefusesWithTheCheckMessages) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // With 2.0 and 1.5 both coordinates are out of range, so the wrong order of the two is not
  // reported as well. With 0.9 and 0.1 on both axes only x is named, because the corner check
  // throws at its first failure.
  const Case cases[] = {
      {R"({"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1})", {}},
      {R"({"x_min": 0.5, "y_min": 0, "x_max": 0.5, "y_max": 1})", {{"[]", "x_min must be less than x_max"}}},
      {R"({"x_min": 0, "y_min": 0.5, "x_max": 1, "y_max": 0.5})", {{"[]", "y_min must be less than y_max"}}},
      {R"({"x_min": 0.9, "y_min": 0.9, "x_max": 0.1, "y_max": 0.1})", {{"[]", "x_min must be less than x_max"}}},
      {R"({"x_min": 2.0, "y_min": 0, "x_max": 1.5, "y_max": 1})",
       {{R"(["x_min"])", kCoordinate}, {R"(["x_max"])", kCoordinate}}},
      {R"({"x_min": -0.01, "y_min": 0, "x_max": 1, "y_max": 1})", {{R"(["x_min"])", kCoordinate}}},
      {R"({"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1.0000001})", {{R"(["y_max"])", kCoordinate}}},
      {R"({"x_min": 0, "y_min": 0, "x_max": 1})", {{R"(["y_max"])", "Field required"}}},
      {R"({"x_min": "0", "y_min": null, "x_max": 1, "y_max": 1})",
       {{R"(["x_min"])", "Input should be a valid number"}, {R"(["y_min"])", "Input should be a valid number"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<RatioBbox>(c.json), c.want) << c.json;
}

TEST(RatioBboxTest, BuildingFromValuesRunsTheSameChecks) {
  EXPECT_EQ(RatioBbox::make(0, 0, 1, 1), (RatioBbox{0, 0, 1, 1}));
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs its own case: a check written as value < 0 || value > 1 would let it through.
  for (const double bad : {nan, inf, -inf}) {
    try {
      RatioBbox::make(0, bad, 1, 1);
      // Reached only when `make` did not throw.
      ADD_FAILURE() << bad;
    } catch (const record::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u) << bad;
      EXPECT_EQ(e.errors()[0].loc.dump(), R"(["y_min"])");
      EXPECT_EQ(e.errors()[0].msg, kCoordinate);
    }
  }
  // Both values are within range here, so the refusal comes from the corner check alone.
  EXPECT_THROW(RatioBbox::make(0.2, 0, 0.1, 1), record::ValidationError);
}

}  // namespace
}  // namespace ai_service_common::models
