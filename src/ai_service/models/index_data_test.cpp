/*
 * Checks the index data message as the JSON its receivers get: defaults, a byte-for-byte round
 * trip, refused input and failure reports. Messages are compared as text, so a changed key order
 * or default shows up here. Statuses travel as numbers, while task kinds and generators travel as
 * their text values.
 */
#include "ai_service/models/index_data.h"

#include "ai_service_common/models/test_support.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;

TEST(IndexDataTest, DefaultsAndNulls) {
  // Two lists are made so that adding to one can show that the other stays empty.
  IndexDataList a;
  const IndexDataList b;
  EXPECT_EQ(dump_compact(to_json(b)), R"({"files":[]})");
  // The literal picks the string side of the identifier, hence the quotes around 1 in the output.
  // Fields left out take their defaults, among them status SUCCESS, written as 0.
  a.files.push_back(IndexData{.permanent_id = "1", .file_task_type = FileTaskType::IMAGE_OCR});
  EXPECT_TRUE(b.files.empty());
  EXPECT_EQ(dump_compact(to_json(a)),
            R"({"files":[{"permanent_id":"1","indexed_sync_id":0,"status":0,"content_list":[],)"
            R"("file_task_type":"image_ocr"}]})");

  // Leaves the vector unset, so it is written as null and not dropped from the entry.
  const IndexDataContent entry{.content_serial_number = 2,
                               .content = "c",
                               .generator_type = GeneratorType::PLAIN_TEXT,
                               .generator_info = {{"plain_text_task"}},
                               .extra_info = {HighlightInfo{}, std::nullopt}};
  EXPECT_EQ(dump_compact(to_json(entry)),
            R"({"content_serial_number":2,"content":"c","generator_type":"plain_text","vector":null,)"
            R"("generator_info":{"process_flow":["plain_text_task"]},"extra_info":{"highlight_info":)"
            R"({"highlight_type":"unknown","info":null},"embedding_content":null}})");
}

TEST(IndexDataTest, ListRoundTripsToTheSameBytesAndKeepsIdTypes) {
  // The two files differ in identifier type: "0042" would lose its zeros as a number, and 42 must
  // not gain quotes. The second has no entries and status 16, the number of TASK_LEVEL_FAILED.
  const std::string stored = R"({
    "files": [
        {
            "permanent_id": "0042",
            "indexed_sync_id": 7,
            "status": 0,
            "content_list": [
                {
                    "content_serial_number": 3,
                    "content": "text",
                    "generator_type": "document_text",
                    "vector": [
                        0.5,
                        -1.25
                    ],
                    "generator_info": {
                        "process_flow": [
                            "document_convert_task",
                            "document_text_merge_task"
                        ]
                    },
                    "extra_info": {
                        "highlight_info": {
                            "highlight_type": "document",
                            "info": {
                                "page": 1
                            }
                        },
                        "embedding_content": "e"
                    }
                }
            ],
            "file_task_type": "document_text"
        },
        {
            "permanent_id": 42,
            "indexed_sync_id": 0,
            "status": 16,
            "content_list": [],
            "file_task_type": "unknown_task_type"
        }
    ]
})";
  const auto list = from_json_text<IndexDataList>(stored);
  // std::get throws when the variant holds the other type, so these lines check the type of the
  // identifier as well as its value.
  EXPECT_EQ(std::get<std::string>(list.files[0].permanent_id), "0042");
  EXPECT_EQ(std::get<std::int64_t>(list.files[1].permanent_id), 42);
  EXPECT_EQ(list.files[1].status, FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(dump_file_form(to_json(list)), stored);

  // Adds an unknown key at the top and one deep in an entry; both must be gone from the output.
  Json extra = Json::parse(stored);
  extra["orla_id"] = "o";
  extra["files"][0]["content_list"][0]["extra_info"]["rank"] = 1;
  EXPECT_EQ(dump_file_form(to_json(from_json_text<IndexDataList>(extra.dump()))), stored);
}

TEST(IndexDataTest, RefusedValues) {
  // Pairs a document with the path of its first failure: a missing list, an unaccepted status
  // number, a null identifier, a task kind given by its enumerator name, and a serial number sent
  // as text, which is not converted to an integer.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"permanent_id": "p", "file_task_type": "image_ocr"})", R"(["content_list"])"},
      {R"({"permanent_id": "p", "content_list": [], "file_task_type": "image_ocr", "status": 12})", R"(["status"])"},
      {R"({"permanent_id": null, "content_list": [], "file_task_type": "image_ocr"})", R"(["permanent_id"])"},
      {R"({"permanent_id": "p", "content_list": [], "file_task_type": "IMAGE_OCR"})", R"(["file_task_type"])"},
      {R"({"permanent_id": "p", "content_list": [{"content_serial_number": "1", "content": "c",
           "generator_type": "image_ocr", "generator_info": {"process_flow": []},
           "extra_info": {"highlight_info": {}}}], "file_task_type": "image_ocr"})",
       R"(["content_list",0,"content_serial_number"])"},
  };
  for (const auto& [text, loc] : cases) {
    const auto got = failures_of<IndexData>(text);
    // Guards the read of the first failure; further ones would be allowed.
    ASSERT_FALSE(got.empty()) << text;
    EXPECT_EQ(got[0].first, loc) << text;
  }
}

TEST(IndexDataTest, FailureReports) {
  // Sync id 9 goes in but 0 comes out, because this status overrides it.
  const auto info_failed =
      make_failure_report("u", 9, FileIndexStatus::API_GET_FILE_INFO_FAILED, FileTaskType::IMAGE_OCR);
  EXPECT_EQ(dump_compact(to_json(info_failed)),
            R"({"permanent_id":"u","indexed_sync_id":0,"status":3,"content_list":[],"file_task_type":"image_ocr"})");
  // Without a progress status the report falls back to TASK_LEVEL_FAILED and keeps sync id 9.
  const auto no_progress = make_failure_report("u", 9, std::nullopt, FileTaskType::TRANSCRIPTION);
  EXPECT_EQ(no_progress.status, FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(no_progress.indexed_sync_id, 9);
  // A given status is passed on as it is.
  EXPECT_EQ(make_failure_report("u", 9, FileIndexStatus::CANCELLED, FileTaskType::IMAGE_OCR).status,
            FileIndexStatus::CANCELLED);
}

}  // namespace
}  // namespace ai_service::models
