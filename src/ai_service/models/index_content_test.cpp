/*
 * Pins down the JSON text of highlight infos and index contents, since result files written by one
 * stage are read by another. Records go from text to values and back and are compared as strings,
 * so key order, nulls and number forms count as much as the values. Refused input is checked by
 * the path of the failing field, and merging by the order and number of items.
 */
#include "ai_service/models/index_content.h"

#include "ai_service_common/models/test_support.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::RatioBbox;
using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;
using ai_service_common::utils::FileUtils;

std::string compact(const HighlightInfo& h) { return dump_compact(to_json(h)); }

IndexContent item(std::string content) {
  return IndexContent{.content = std::move(content), .highlight_info = HighlightInfo::get_unknown_info()};
}

TEST(HighlightInfoTest, Factories) {
  EXPECT_EQ(compact(HighlightInfo{}), R"({"highlight_type":"unknown","info":null})");
  EXPECT_EQ(compact(HighlightInfo::get_unknown_info()), compact(HighlightInfo{}));
  // The integers 3 and 5 become doubles in TimeSpan, so they are written as 3.0 and 5.0.
  EXPECT_EQ(compact(HighlightInfo::get_scene_time_span_info(3, 5)),
            R"({"highlight_type":"scene_time_span","info":{"start":3.0,"end":5.0}})");
  // A span that ends before it starts, 5 to 1.25, is written as given, neither swapped nor
  // refused.
  EXPECT_EQ(compact(HighlightInfo::get_subtitle_time_span_info(5, 1.25)),
            R"({"highlight_type":"subtitle_time_span","info":{"start":5.0,"end":1.25}})");
  // No boxes give an empty list, which a reader can tell from the null info of the unknown kind.
  EXPECT_EQ(compact(HighlightInfo::get_ratio_bounding_box_info({})), R"({"highlight_type":"ratio_bounding_box","info":[]})");
  EXPECT_EQ(compact(HighlightInfo::get_ratio_bounding_box_info({RatioBbox::make(0, 0.25, 1, 0.5)})),
            R"({"highlight_type":"ratio_bounding_box","info":[{"x_min":0.0,"y_min":0.25,"x_max":1.0,"y_max":0.5}]})");
  EXPECT_EQ(compact(HighlightInfo::get_face_bounding_box_info({})), R"({"highlight_type":"face_bounding_box","info":[]})");
  // The face map is kept as raw JSON, so 1 and 2 stay integers, unlike the box corners above,
  // which pass through doubles.
  EXPECT_EQ(compact(HighlightInfo::get_face_bounding_box_info({Json{{"bbox", {1, 2}}}})),
            R"({"highlight_type":"face_bounding_box","info":[{"bbox":[1,2]}]})");
  EXPECT_EQ(compact(HighlightInfo::get_plain_text_highlight_info(Json{{"start_byte_offset", 0}, {"end_byte_offset", 9}})),
            R"({"highlight_type":"plain_text","info":{"start_byte_offset":0,"end_byte_offset":9}})");
  // Null, a string, a number and a mixed array must come back equal, as the document factory takes
  // info of any shape.
  for (const Json& any : {Json(nullptr), Json("text"), Json(4), Json::array({1, "a"})}) {
    EXPECT_EQ(to_json(HighlightInfo::get_document_highlight_info(any))["info"], any);
  }
}

TEST(IndexContentsTest, ResultFileRoundTripsToTheSameBytes) {
  // The text has to match the file form exactly: four-space indent, keys in declared order, unset
  // values written as null and non-ASCII characters left unescaped. The integers in the document
  // location must not come back as 0.0 or 1.0, and an empty content is still a valid one.
  const std::string stored = R"({
    "contents": [
        {
            "embedding_content": null,
            "content": "Grüße aus 東京",
            "highlight_info": {
                "highlight_type": "ratio_bounding_box",
                "info": [
                    {
                        "x_min": 0.1,
                        "y_min": 0.2,
                        "x_max": 0.3,
                        "y_max": 0.4
                    }
                ]
            },
            "generator_type": "image_ocr"
        },
        {
            "embedding_content": "embed me",
            "content": "text",
            "highlight_info": {
                "highlight_type": "document",
                "info": [
                    {
                        "page": 2,
                        "start": 1,
                        "end": 4,
                        "bbox": [
                            0,
                            1
                        ]
                    }
                ]
            },
            "generator_type": "document_text"
        },
        {
            "embedding_content": null,
            "content": "",
            "highlight_info": {
                "highlight_type": "plain_text",
                "info": {
                    "start_byte_offset": 0,
                    "end_byte_offset": 12
                }
            },
            "generator_type": null
        }
    ]
})";
  // Stored through the record file writer into a cache folder that does not exist yet, read
  // back through the reader, and stored again.
  testing::TempDir dir;
  const auto result_file = dir / "cache" / "f_1" / "ocr_task.ttr";
  FileUtils::save_record_object(result_file, from_json_text<IndexContents>(stored));
  EXPECT_EQ(FileUtils::load_file(result_file), stored);
  const auto contents = FileUtils::load_record_object<IndexContents>(result_file);
  // This second save replaces a file that is already there.
  FileUtils::save_record_object(result_file, contents);
  EXPECT_EQ(FileUtils::load_file(result_file), stored);
  // After both saves no .tmp file may remain beside the result.
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "f_1" / "ocr_task.tmp"));
  // The folder exists by now, so the error comes from the missing file alone.
  EXPECT_THROW(FileUtils::load_record_object<IndexContents>(dir / "cache" / "f_1" / "image_caption_task.ttr"),
               ai_service_common::utils::FileNotFoundError);

  // Unknown keys are added at the top level, in an item and in its highlight info. Output equal to
  // the stored text shows that reading drops them at these depths, while keys inside info itself
  // are kept.
  Json extra = Json::parse(stored);
  extra["note"] = 1;
  extra["contents"][0]["score"] = 0.5;
  extra["contents"][0]["highlight_info"]["page"] = 3;
  EXPECT_EQ(dump_file_form(to_json(from_json_text<IndexContents>(extra.dump()))), stored);

  // Absent optional members read as null, an absent highlight type as unknown.
  const auto sparse = from_json_text<IndexContents>(R"({"contents": [{"content": "c", "highlight_info": {}}]})");
  EXPECT_EQ(dump_compact(to_json(sparse)),
            R"({"contents":[{"embedding_content":null,"content":"c","highlight_info":)"
            R"({"highlight_type":"unknown","info":null},"generator_type":null}]})");
  EXPECT_EQ(dump_file_form(to_json(IndexContents{})), "{\n    \"contents\": []\n}");
}

TEST(IndexContentsTest, RefusedDocuments) {
  // Each pair holds a document and the path of its one expected failure, with list positions as
  // numbers. A required field fails at the same path whether it is missing or null. The highlight
  // type may be left out but not be null, and the generator is refused under its enumerator name
  // IMAGE_OCR.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"(["contents"])"},
      {R"({"contents": null})", R"(["contents"])"},
      {R"({"contents": [{"content": "c"}]})", R"(["contents",0,"highlight_info"])"},
      {R"({"contents": [{"content": null, "highlight_info": {}}]})", R"(["contents",0,"content"])"},
      {R"({"contents": [{"content": "c", "highlight_info": null}]})", R"(["contents",0,"highlight_info"])"},
      {R"({"contents": [{"content": "c", "highlight_info": {}, "generator_type": "IMAGE_OCR"}]})",
       R"(["contents",0,"generator_type"])"},
      {R"({"contents": [{"content": "c", "highlight_info": {"highlight_type": null}}]})",
       R"(["contents",0,"highlight_info","highlight_type"])"},
  };
  for (const auto& [text, loc] : cases) {
    const auto got = failures_of<IndexContents>(text);
    // Stops here on a wrong count, because the next line reads the first failure.
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_EQ(got[0].first, loc) << text;
  }
  EXPECT_EQ(from_json_text<IndexContent>(R"({"content": "c", "highlight_info": {}, "generator_type": "image_ocr"})")
                .generator_type,
            GeneratorType::IMAGE_OCR);
}

TEST(IndexContentsTest, MergeConcatenatesWithoutChangingItsInputs) {
  const IndexContents a{{item("a1"), item("a2")}};
  const IndexContents b{{item("b1")}};
  const auto ab = a.merge(b);
  ASSERT_EQ(ab.contents.size(), 3u);
  EXPECT_EQ(ab.contents[0].content, "a1");
  EXPECT_EQ(ab.contents[2].content, "b1");
  EXPECT_EQ(a.contents.size(), 2u);
  // Merging a record with itself repeats its items, so position 2 holds a1 again.
  const auto twice = a.merge(a);
  ASSERT_EQ(twice.contents.size(), 4u);
  EXPECT_EQ(twice.contents[2].content, "a1");
  // An empty record changes nothing on either side of the merge.
  EXPECT_EQ(dump_compact(to_json(IndexContents{}.merge(a))), dump_compact(to_json(a)));
  EXPECT_EQ(dump_compact(to_json(a.merge(IndexContents{}))), dump_compact(to_json(a)));
  EXPECT_EQ(to_string(GeneratorType::VIDEO_SCENE_REGION_INFO), "video_scene_region_info");
  EXPECT_EQ(to_string(HighlightInfoType::FACE_BOUNDING_BOX), "face_bounding_box");
}

}  // namespace
}  // namespace ai_service::models
