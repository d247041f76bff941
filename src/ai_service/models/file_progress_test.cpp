/*
 * Checks how progress records are written, read and refused as JSON. A stored document has to come
 * back character for character, which covers order, number form and layout at once. Faulty
 * documents are compared by the location of their single failure, and missing timestamps by
 * bracketing them with a clock reading taken beforehand.
 */
#include "ai_service/models/file_progress.h"

#include "ai_service_common/models/test_support.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::Timestamp;
using ai_service_common::record::to_json;

TEST(FileProgressTest, NewRecordAndEmptyMapping) {
  const auto before = Timestamp::now();
  const FileProgress progress;
  EXPECT_LE(before, progress.last_update_timestamp);
  Json json = to_json(progress);
  // The timestamp differs from run to run, so it is checked against the record and then erased;
  // what remains can be compared as fixed text.
  EXPECT_EQ(json["last_update_timestamp"], progress.last_update_timestamp.to_string());
  json.erase("last_update_timestamp");
  EXPECT_EQ(dump_compact(json), R"({"index_status":null,"status":"not_started","process_flow":[],"start_timestamp":null})");
  // The file form indents by four spaces and ends without a line break.
  EXPECT_EQ(dump_file_form(to_json(FileProgressMapping{})), "{\n    \"file_progress_mapping\": {}\n}");
  EXPECT_EQ(to_string(FileProgressStatus::IN_PROGRESS), "in_progress");
}

TEST(FileProgressTest, ProgressFileRoundTripsInMapOrder) {
  // "zeta" stands before "alpha" so that a map sorted by key would fail the comparison. The layout
  // is exactly that of the file form, because the text is also the expected output.
  const std::string stored = R"({
    "file_progress_mapping": {
        "zeta": {
            "task_progress_map": {
                "image_caption": {
                    "index_status": 16,
                    "status": "failed",
                    "process_flow": [
                        "image_caption_task",
                        "done"
                    ],
                    "start_timestamp": "2024-01-02T03:04:05.000006",
                    "last_update_timestamp": "2024-01-02T03:04:06.000000"
                },
                "image_ocr": {
                    "index_status": null,
                    "status": "in_progress",
                    "process_flow": [],
                    "start_timestamp": null,
                    "last_update_timestamp": "2024-01-02T03:04:07.000000"
                }
            }
        },
        "alpha": {
            "task_progress_map": {}
        }
    }
})";
  const auto mapping = from_json_text<FileProgressMapping>(stored);
  // The index status is stored as a number: 16 reads as TASK_LEVEL_FAILED.
  EXPECT_EQ(mapping.file_progress_mapping.at("zeta").task_progress_map.at(FileTaskType::IMAGE_CAPTION).index_status,
            FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(dump_file_form(to_json(mapping)), stored);

  // An undeclared key is added at three depths: the document, one file and one task kind. Reading
  // drops each of them, so writing gives the stored text again.
  Json extra = Json::parse(stored);
  extra["version"] = 2;
  extra["file_progress_mapping"]["zeta"]["note"] = "x";
  extra["file_progress_mapping"]["zeta"]["task_progress_map"]["image_ocr"]["retries"] = 1;
  EXPECT_EQ(dump_file_form(to_json(from_json_text<FileProgressMapping>(extra.dump()))), stored);
}

TEST(FileProgressTest, OneBadMemberFailsTheWholeDocument) {
  // Places one progress object in a complete document, under file "f" and kind image_ocr.
  const auto wrap = [](const std::string& progress) {
    return R"({"file_progress_mapping": {"f": {"task_progress_map": {"image_ocr": )" + progress + "}}}}";
  };
  // The shared beginning of the expected location, left open so that a case can close it: adding
  // "status"] gives the full path to that member.
  const std::string at = R"(["file_progress_mapping","f","task_progress_map","image_ocr",)";
  // Pairs of a document and the location of its failure. Null is refused for status, process_flow
  // and last_update_timestamp, which are not optional, and a start time without a time of day is
  // refused too. A bad map key is reported at the key itself, followed by "[key]".
  const std::pair<std::string, std::string> cases[] = {
      {wrap(R"({"index_status": 12})"), at + R"("index_status"])"},
      {wrap(R"({"status": "FAILED"})"), at + R"("status"])"},
      {wrap(R"({"status": null})"), at + R"("status"])"},
      {wrap(R"({"process_flow": null})"), at + R"("process_flow"])"},
      {wrap(R"({"last_update_timestamp": null})"), at + R"("last_update_timestamp"])"},
      {wrap(R"({"start_timestamp": "2024-01-02"})"), at + R"("start_timestamp"])"},
      {R"({"file_progress_mapping": {"f": {"task_progress_map": {"IMAGE_OCR": {}}}}})",
       R"(["file_progress_mapping","f","task_progress_map","IMAGE_OCR","[key]"])"},
      {R"({"file_progress_mapping": {"f": {"task_progress_map": null}}})",
       R"(["file_progress_mapping","f","task_progress_map"])"},
      {R"({"file_progress_mapping": null})", R"(["file_progress_mapping"])"},
  };
  for (const auto& [text, loc] : cases) {
    const auto got = failures_of<FileProgressMapping>(text);
    // ASSERT, because the next line reads got[0]; one fault must give exactly one failure.
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_EQ(got[0].first, loc) << text;
  }

  const auto before = Timestamp::now();
  // An empty progress object is valid, since none of its members is required.
  const auto read = from_json_text<FileProgressMapping>(wrap("{}"));
  EXPECT_LE(before,
            read.file_progress_mapping.at("f").task_progress_map.at(FileTaskType::IMAGE_OCR).last_update_timestamp)
      << "a missing last update takes the time of reading";
}

}  // namespace
}  // namespace ai_service::models
