/*
 * Exercises the face records through the JSON reader and not by calling the hooks directly, so the
 * order of conversion, type check and range check is tested along with each rule. Boxes and
 * written records are compared as text, where 10 and 10.0 differ. Refusals compare the full list
 * of failures. Assignment is tested for both its effect and its lack of effect on failure.
 */
#include "ai_service_common/models/face_recognition.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::models {
namespace {

using record::Json;
using testing::Failure;
using testing::failures_of;

// Just mouth_right has a fractional y, 4.5, so a landmark that is read can be told from one with
// defaults.
constexpr char kPoints[] =
    R"({"left_eye": {"x": 1, "y": 2}, "right_eye": {"x": 3, "y": 2}, "nose": {"x": 2, "y": 3},)"
    R"( "mouth_left": {"x": 1, "y": 4}, "mouth_right": {"x": 3, "y": 4.5}})";

TEST(FaceInfoDataTest, ConvertBoundingBox) {
  struct Case {
    const char* given;
    const char* held;
  };
  // Each pair is the box as given and as held. With 20.5 and a height of -40 the corner becomes
  // -19.5, so negative sizes are added as they are, and the extra confidence is dropped by the
  // conversion. A lone top_left does not count as corner form: x, y, width and height win. With
  // both corners present nothing is touched, even when they are plain numbers. The last row leaves
  // the signed 64-bit range.
  const Case cases[] = {
      {R"({"x": 10, "y": 20, "width": 30, "height": 40})",
       R"({"top_left":{"x":10,"y":20},"bottom_right":{"x":40,"y":60}})"},
      {R"({"confidence": 0.9, "x": 10, "y": 20.5, "width": 30, "height": -40})",
       R"({"top_left":{"x":10,"y":20.5},"bottom_right":{"x":40,"y":-19.5}})"},
      {R"({"top_left": {"x": 0, "y": 0}, "x": 1, "y": 2, "width": 3, "height": 4})",
       R"({"top_left":{"x":1,"y":2},"bottom_right":{"x":4,"y":6}})"},
      {R"({"top_left": 1, "bottom_right": 2, "x": 1, "y": 2, "width": 3, "height": 4})",
       R"({"top_left":1,"bottom_right":2,"x":1,"y":2,"width":3,"height":4})"},
      {R"({"x": 10, "y": 20, "width": 30})", R"({"x":10,"y":20,"width":30})"},
      {R"({})", R"({})"},
      {R"({"x": 9223372036854775807, "y": 0, "width": 1, "height": 0})",
       R"({"top_left":{"x":9223372036854775807,"y":0},"bottom_right":{"x":9223372036854775808,"y":0}})"},
  };
  for (const auto& c : cases) {
    Json face = Json::object();
    face["bounding_box"] = Json::parse(c.given);
    EXPECT_EQ(record::to_json(record::from_json<FaceInfoData>(face))["bounding_box"].dump(), c.held) << c.given;
  }
  // A box in corner form can be read as a typed BoundingBox; the mix of 1.5 and integers all
  // becomes double there.
  const Json corner_form = Json::parse(R"({"top_left": {"x": 1.5, "y": 2}, "bottom_right": {"x": 3, "y": 4}})");
  EXPECT_EQ(record::from_json<BoundingBox>(corner_form), (BoundingBox{{1.5, 2}, {3, 4}}));
}

TEST(FaceInfoDataTest, Refusals) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  const char* kGreaterEq0 = "Input should be greater than or equal to 0";
  // Both ends of the age range, 0 and 150, are allowed, while a score of 1000 shows no such upper
  // limit. null clears an optional member, but feature is not optional and refuses it. Numbers in
  // quotes do not count as numbers for a box. Failures inside "landmarks" are reported under
  // "landmark", the member's written name.
  const Case cases[] = {
      {R"({"age": 0, "score": 0})", {}},
      {R"({"age": 150, "score": 1000, "age_note": "x"})", {}},
      {R"({"age": null, "score": null, "bounding_box": null, "landmarks": null, "image": null})", {}},
      {R"({"age": -1, "score": -1})", {{R"(["age"])", kGreaterEq0}, {R"(["score"])", kGreaterEq0}}},
      {R"({"age": 151})", {{R"(["age"])", "Input should be less than or equal to 150"}}},
      {R"({"feature": null})", {{R"(["feature"])", "Input should be a valid list"}}},
      {R"({"feature": [0.5, "a"]})", {{R"(["feature",1])", "Input should be a valid number"}}},
      {R"({"bounding_box": [10, 20, 30, 40]})", {{R"(["bounding_box"])", "Input should be a valid dictionary"}}},
      {R"({"bounding_box": 5})", {{R"(["bounding_box"])", "Input should be a valid dictionary"}}},
      {R"({"bounding_box": {"x": null, "y": 0, "width": 1, "height": 1}})",
       {{R"(["bounding_box"])", "Bounding box x, y, width and height must be numbers"}}},
      {R"({"bounding_box": {"x": "1", "y": 0, "width": "2", "height": 1}})",
       {{R"(["bounding_box"])", "Bounding box x, y, width and height must be numbers"}}},
      {R"({"landmarks": {"left_eye": {"x": 1}}})",
       {{R"(["landmark","left_eye","y"])", "Field required"},
        {R"(["landmark","right_eye"])", "Field required"},
        {R"(["landmark","nose"])", "Field required"},
        {R"(["landmark","mouth_left"])", "Field required"},
        {R"(["landmark","mouth_right"])", "Field required"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<FaceInfoData>(c.json), c.want) << c.json;
}

TEST(FaceInfoDataTest, LandmarksReadUnderBothNamesWrittenAsLandmark) {
  // In the format text {{ and }} stand for single braces, and the inner {} is where kPoints goes.
  const auto plural = record::from_json_text<FaceInfoData>(fmt::format(R"({{"landmarks": {}}})", kPoints));
  const auto singular = record::from_json_text<FaceInfoData>(fmt::format(R"({{"landmark": {}}})", kPoints));
  ASSERT_TRUE(plural.landmark.has_value());
  EXPECT_EQ(plural, singular);
  EXPECT_EQ(plural.landmark->mouth_right, (Point{3, 4.5}));
  // Absent optional members are written as null, not left out.
  EXPECT_EQ(record::dump_compact(record::to_json(FaceInfoData{})),
            R"({"feature":[],"age":null,"landmark":null,"bounding_box":null,"image":null,"score":null})");
  const Json written = record::to_json(plural);
  EXPECT_TRUE(written.contains("landmark"));
  EXPECT_FALSE(written.contains("landmarks"));
  // Reading the written form again gives an equal record, so the change of name loses nothing.
  EXPECT_EQ(record::from_json<FaceInfoData>(written), plural);
}

TEST(FaceInfoDataTest, AssignmentValidatesAndKeepsTheOldValueOnFailure) {
  auto face = record::from_json_text<FaceInfoData>(R"({"age": 30, "feature": [0.25]})");
  // An age of 200 is above 150, so the whole assignment is refused and the old 30 must remain.
  EXPECT_THROW(face.assign("age", 200), record::ValidationError);
  EXPECT_EQ(face.age, 30);
  // Assignment converts the box as well: 1 + 3 and 2 + 4 give the corner 4, 6.
  face.assign("bounding_box", Json::parse(R"({"x": 1, "y": 2, "width": 3, "height": 4})"));
  EXPECT_EQ(face.bounding_box->dump(), R"({"top_left":{"x":1,"y":2},"bottom_right":{"x":4,"y":6}})");
  face.assign("landmark", Json::parse(kPoints));
  EXPECT_TRUE(face.landmark.has_value());
  // Each assignment rebuilds the record from JSON, so an untouched member has to survive that
  // trip.
  EXPECT_EQ(face.feature, std::vector<double>{0.25});
  // The alias works for reading but is no field name, hence invalid_argument and not
  // ValidationError.
  EXPECT_THROW(face.assign("landmarks", nullptr), std::invalid_argument);
}

TEST(FaceRecognitionTaskResultTest, ReadsRepliesWhole) {
  // The key "/b.jpg" stays ahead of "/a.jpg": results keep the order of the reply and are not
  // sorted.
  EXPECT_EQ(testing::round_trip<FaceRecognitionTaskResult>(R"({"results": {"/b.jpg": [], "/a.jpg": [{"age": 3}]}})"),
            R"({"results":{"/b.jpg":[],"/a.jpg":[{"feature":[],"age":3,"landmark":null,"bounding_box":null,)"
            R"("image":null,"score":null}]},"failed_files":[]})");
  // An empty results object is fine; leaving the member out is not.
  EXPECT_EQ(failures_of<FaceRecognitionTaskResult>(R"({"results": {}})"), std::vector<Failure>{});
  EXPECT_EQ(failures_of<FaceRecognitionTaskResult>(R"({"failed_files": []})"),
            (std::vector<Failure>{{R"(["results"])", "Field required"}}));
  // The path leads through file name, index in its list and member, so the valid face at index 0
  // is passed over.
  EXPECT_EQ(failures_of<FaceRecognitionTaskResult>(R"({"results": {"/a": [{"age": 3}, {"age": -3}]}})"),
            (std::vector<Failure>{{R"(["results","/a",1,"age"])", "Input should be greater than or equal to 0"}}));
}

}  // namespace
}  // namespace ai_service_common::models
