/*
 * Checks replies whose per-file results are plain text, and OCR replies where an entry may be text
 * or a record. Accepted input is compared through `get_ocr_result` and through the JSON written
 * back; refused input is compared as the full list of failures. Together they pin that reading
 * never changes the form of an entry, and that one bad entry refuses the reply.
 */
#include "ai_service_common/models/ocr_result.h"

#include "ai_service_common/models/app_task.h"
#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

TEST(AppTaskTest, RequestAndPlainResult) {
  // An empty list is still written, not left out.
  EXPECT_EQ(record::dump_compact(record::to_json(AppTaskRequest{})), R"({"files":[]})");
  EXPECT_EQ(failures_of<AppTaskRequest>(R"({"files": ["/a", 3]})"),
            (std::vector<Failure>{{R"(["files",1])", "Input should be a valid string"}}));
  // "/z" stays before "/a", so results keep the order of the input rather than being sorted. "/a"
  // may stand in both members, as no check compares them.
  EXPECT_EQ(testing::round_trip<AppTaskResponse>(
                R"({"status": "success", "data": {"results": {"/z": "t1", "/a": "t2"}, "failed_files": ["/a"]}})"),
            R"({"status":"success","message":"","error_code":0,)"
            R"("data":{"results":{"/z":"t1","/a":"t2"},"failed_files":["/a"]}})");
  EXPECT_EQ(failures_of<AppTaskResponse>(R"({"status": "success"})"),
            (std::vector<Failure>{{R"(["data"])", "Field required"}}));
}

TEST(OcrTaskResultTest, EntriesAreTextOrRecord) {
  const auto result = record::from_json_text<OcrTaskResult>(
      R"({"results": {"/plain": "ABC", "/empty": "", "/quoted": "{\"text\": \"x\"}",)"
      R"( "/record": {"text": "DEF"}, "/boxed": {"text": "G", "confidence": 7.5,)"
      R"( "ratio_bounding_box": [{"x_min": 0, "y_min": 0, "x_max": 0.5, "y_max": 1}]}, "/none": {"text": "H",)"
      R"( "ratio_bounding_box": []}}})");
  EXPECT_TRUE(result.failed_files.empty());
  EXPECT_EQ(result.get_ocr_result("/plain"), (BasicOCRResult{"ABC", 1.0, std::nullopt}));
  EXPECT_EQ(result.get_ocr_result("/empty"), (BasicOCRResult{"", 1.0, std::nullopt}));
  // The string holds JSON that would fit a record, but its type decides: it stays text.
  EXPECT_EQ(result.get_ocr_result("/quoted").text, R"({"text": "x"})");
  // The confidence of 1.0 is given to plain text only; a record without one keeps null.
  EXPECT_EQ(result.get_ocr_result("/record"), (BasicOCRResult{"DEF", std::nullopt, std::nullopt}));
  EXPECT_EQ(result.get_ocr_result("/boxed").ratio_bounding_box, (std::vector<RatioBbox>{{0, 0, 0.5, 1}}));
  // Comparing with an empty vector also proves the optional is set, since an unset one would be
  // unequal.
  EXPECT_EQ(result.get_ocr_result("/none").ratio_bounding_box, std::vector<RatioBbox>{});
  EXPECT_THROW(result.get_ocr_result("/missing"), std::out_of_range);
  // Entries are written in their stored form, so the 1.0 seen above for "/plain" does not appear.
  // Coordinates read as integers come out as 0.0 and 1.0.
  EXPECT_EQ(record::dump_compact(record::to_json(result)),
            R"({"results":{"/plain":"ABC","/empty":"","/quoted":"{\"text\": \"x\"}",)"
            R"("/record":{"text":"DEF","confidence":null,"ratio_bounding_box":null},)"
            R"("/boxed":{"text":"G","confidence":7.5,)"
            R"("ratio_bounding_box":[{"x_min":0.0,"y_min":0.0,"x_max":0.5,"y_max":1.0}]},)"
            R"("/none":{"text":"H","confidence":null,"ratio_bounding_box":[]}},"failed_files":[]})");
}

TEST(OcrTaskResultTest, OneBadEntryFailsTheWholeReply) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // An entry that fits neither form lists the failures of both, text first. For "/b" the text
  // attempt fails at the entry, while the record attempt fails deeper, at box 0, where 0.5 is not
  // less than 0.5. The good entry "/a" beside it adds nothing.
  const Case cases[] = {
      {R"({"status": "success", "data": {"results": {}}})", {}},
      {R"({"status": "success", "data": {"failed_files": []}})", {{R"(["data","results"])", "Field required"}}},
      {R"({"status": "success", "data": {"results": {"/a": null}}})",
       {{R"(["data","results","/a"])", "Input should be a valid string"},
        {R"(["data","results","/a"])", "Input should be a valid dictionary or instance of BasicOCRResult"}}},
      {R"({"status": "success", "data": {"results": {"/a": "ok", "/b": {"text": "t", "ratio_bounding_box":)"
       R"( [{"x_min": 0.5, "y_min": 0, "x_max": 0.5, "y_max": 1}]}}}})",
       {{R"(["data","results","/b"])", "Input should be a valid string"},
        {R"(["data","results","/b","ratio_bounding_box",0])", "x_min must be less than x_max"}}},
      {R"({"status": "success", "data": {"results": {}, "failed_files": "/a"}})",
       {{R"(["data","failed_files"])", "Input should be a valid list"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<OCRAppResponse>(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace ai_service_common::models
