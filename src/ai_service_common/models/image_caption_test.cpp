/*
 * Covers how caption entries collapse into sets and how results are read and written. Set sizes
 * show which entries count as the same, written text shows the order that is kept, and the failure
 * table shows how deep paths are reported. Most cases go through the JSON reader, as a server
 * reply would.
 */
#include "ai_service_common/models/image_caption.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

constexpr char kBox[] = R"([{"x_min": 0, "y_min": 0, "x_max": 0.5, "y_max": 0.5}])";
// Differs from kBox in y_max alone, 0.75 against 0.5, so one number is enough to keep two entries
// apart.
constexpr char kOtherBox[] = R"([{"x_min": 0, "y_min": 0, "x_max": 0.5, "y_max": 0.75}])";

TEST(BaseImageInfosTest, EqualEntriesCollapseOthersStay) {
  struct Case {
    std::string captions;
    std::size_t size;
  };
  // An absent rectangle list and a null one are the same, giving size 1, but null and an empty
  // list differ, giving 2. {0} puts the same box into both entries, so there the text alone
  // decides: cat twice gives 1, cat and dog give 2.
  const Case cases[] = {
      {R"([{"text": "cat"}, {"text": "cat", "ratio_bounding_box": null}])", 1},
      {fmt::format(R"([{{"text": "cat", "ratio_bounding_box": {0}}}, {{"text": "cat", "ratio_bounding_box": {0}}}])",
                   kBox),
       1},
      {fmt::format(R"([{{"text": "cat"}}, {{"text": "cat", "ratio_bounding_box": {}}}])", kBox), 2},
      {R"([{"text": "cat"}, {"text": "cat", "ratio_bounding_box": []}])", 2},
      {fmt::format(R"([{{"text": "cat", "ratio_bounding_box": {}}}, {{"text": "cat", "ratio_bounding_box": {}}}])",
                   kBox, kOtherBox),
       2},
      {fmt::format(R"([{{"text": "cat", "ratio_bounding_box": {0}}}, {{"text": "dog", "ratio_bounding_box": {0}}}])",
                   kBox),
       2},
  };
  for (const auto& c : cases) {
    const auto infos = record::from_json_text<BaseImageInfos>(R"({"captions": )" + c.captions + "}");
    EXPECT_EQ(infos.captions.size(), c.size) << c.captions;
  }
  // These two entries are unequal yet share a hash, so a set must compare entries in full and not
  // trust the hash.
  EXPECT_EQ(std::hash<BaseImageInfo>{}(BaseImageInfo{"cat", std::nullopt}),
            std::hash<BaseImageInfo>{}(BaseImageInfo{"cat", std::vector<RatioBbox>{}}));
}

TEST(BaseImageInfosTest, SetsAreIndependentAndRoundTripInAnyOrder) {
  // The second b is dropped and b stays ahead of a, its first-seen order. The entry a appears in
  // two sets, as each removes repeats on its own.
  const auto infos = record::from_json_text<BaseImageInfos>(
      R"({"captions": [{"text": "b"}, {"text": "a"}, {"text": "b"}], "object_infos": [{"text": "a"}]})");
  EXPECT_EQ(infos.captions.size(), 2u);
  EXPECT_TRUE(infos.object_infos.contains(BaseImageInfo{"a", std::nullopt}));
  EXPECT_EQ(record::dump_compact(record::to_json(infos)),
            R"({"captions":[{"text":"b","ratio_bounding_box":null},{"text":"a","ratio_bounding_box":null}],)"
            R"("object_infos":[{"text":"a","ratio_bounding_box":null}],"region_infos":[]})");
  const auto reversed = record::from_json_text<BaseImageInfos>(
      R"({"captions": [{"text": "a"}, {"text": "b"}], "object_infos": [{"text": "a"}]})");
  // The captions were read as a, b here and as b, a above: equality ignores order even though
  // writing keeps it.
  EXPECT_EQ(reversed, infos);
  EXPECT_EQ(testing::round_trip<BaseImageInfos>("{}"), R"({"captions":[],"object_infos":[],"region_infos":[]})");
}

TEST(ImageCaptionTaskResultTest, ReadsRepliesWhole) {
  EXPECT_EQ(testing::round_trip<ImageCaptionTaskResult>("{}"), R"({"results":{},"failed_files":[]})");
  const auto reply = record::from_json_text<ImageCaptionAppResponse>(
      R"({"status": "success", "data": {"results": {"/i.jpg": {"captions": [{"text": "a dog"}, {"text": "a dog"}]}}}})");
  // Repeats collapse inside a full reply too, not just in a set read by itself.
  EXPECT_EQ(reply.data.results.at("/i.jpg").captions.size(), 1u);
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // Collections must be arrays and results an object. A y_min equal to y_max, both 0.5, is refused
  // because the comparison is strict; that failure's path ends at the box index, since the rule
  // concerns the box and not one member.
  const Case cases[] = {
      {R"({"results": {"/i": {"captions": {}}}})", {{R"(["results","/i","captions"])", "Input should be a valid list"}}},
      {R"({"results": {"/i": {"region_infos": [{"ratio_bounding_box": null}]}}})",
       {{R"(["results","/i","region_infos",0,"text"])", "Field required"}}},
      {R"({"results": {"/i": {"captions": [{"text": "t", "ratio_bounding_box": [{"x_min": 0, "y_min": 0.5,)"
       R"( "x_max": 1, "y_max": 0.5}]}]}}})",
       {{R"(["results","/i","captions",0,"ratio_bounding_box",0])", "y_min must be less than y_max"}}},
      {R"({"results": []})", {{R"(["results"])", "Input should be a valid dictionary"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<ImageCaptionTaskResult>(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace ai_service_common::models
