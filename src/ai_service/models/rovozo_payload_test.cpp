/*
 * Checks the ids and payloads that the Rovozo sender works with. One test pins point and grouping
 * keys, one compares a whole payload with its exact JSON text, and one expects a ValidationError
 * that names the single field at fault. The payload tests build their index-data entry through one
 * helper and vary only its serial number and generator type.
 */
#include "ai_service/models/rovozo_payload.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::record::dump_compact;
using ai_service_common::record::to_json;
using ai_service_common::record::ValidationError;

// Builds an entry with fixed content, so that a test differs only in what it passes. The non-ASCII
// text shows whether the content reaches the JSON unescaped, and the empty second part of
// extra_info shows how an absent value is written.
IndexDataContent entry(std::int64_t serial, GeneratorType generator) {
  return IndexDataContent{.content_serial_number = serial,
                          .content = "Grüße",
                          .generator_type = generator,
                          .vector = std::vector<double>{0.5},
                          .generator_info = {{"ocr_task"}},
                          .extra_info = {HighlightInfo::get_subtitle_time_span_info(1, 2), std::nullopt}};
}

TEST(RovozoPayloadTest, PointIdsAndGroupingKeys) {
  // The literal digest ties down the namespace and the key text: a change to either would give new
  // ids, which no longer match points stored under the old ones.
  EXPECT_EQ(point_id("abc", GeneratorType::DOCUMENT_TEXT, 3), "7424abadbf2d5372aaae298dc2f151d5");
  EXPECT_EQ(point_id("abc", GeneratorType::DOCUMENT_TEXT, 3), point_id("abc", GeneratorType::DOCUMENT_TEXT, 3));
  EXPECT_NE(point_id("abc", GeneratorType::DOCUMENT_TEXT, 3), point_id("abc", GeneratorType::DOCUMENT_TEXT, 4));
  // The generator value is part of the grouping key, so the OCR and caption points of one document
  // can be replaced separately.
  EXPECT_NE(index_data_uuid("abc", GeneratorType::IMAGE_OCR), index_data_uuid("abc", GeneratorType::IMAGE_CAPTION));
  EXPECT_EQ(index_data_uuid("abc", GeneratorType::IMAGE_OCR).size(), 32u);
}

TEST(RovozoPayloadTest, PayloadOfOneEntry) {
  const IndexData data{.permanent_id = "doc-1", .file_task_type = FileTaskType::TRANSCRIPTION};
  const auto payload = build_rovozo_payload(data, entry(4, GeneratorType::TRANSCRIPTION), "doc-1",
                                            std::string("/a/b.mp3"), FileTypeEnum::AUDIO);
  // Comparing text rather than fields also fixes the key order. The serial number 4 comes out as
  // chunk_id, the times 1 and 2 as 1.0 and 2.0, and the entry's vector does not appear at all.
  EXPECT_EQ(dump_compact(to_json(payload)),
            R"({"metadata":{"uuid":"doc-1","link":"","version":0,"file_type":"Audio",)"
            R"("generator_type":"transcription","generator_info":{"process_flow":["ocr_task"]},)"
            R"("extra_info":{"highlight_info":{"highlight_type":"subtitle_time_span","info":{"start":1.0,"end":2.0}},)"
            R"("embedding_content":null},"source_file_path":"/a/b.mp3","chunk_id":4},)"
            R"("index_data_uuid":")" +
                index_data_uuid("doc-1", GeneratorType::TRANSCRIPTION) +
                R"(","document_id":"doc-1","file_path":"/a/b.mp3","content":"Grüße"})");
}

TEST(RovozoPayloadTest, NoPayloadWithoutPathOrForAnIntegerId) {
  const IndexData text_id{.permanent_id = "d", .file_task_type = FileTaskType::IMAGE_OCR};
  try {
    build_rovozo_payload(text_id, entry(0, GeneratorType::IMAGE_OCR), "d", std::nullopt, FileTypeEnum::IMAGE);
    // Reached only when nothing was thrown. FAIL records the failure and returns, so the catch
    // below cannot hide it.
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u) << "source_file_path takes null, file_path does not";
    EXPECT_EQ(e.errors()[0].loc.dump(), R"(["file_path"])");
  }
  // The path is valid here, so the integer id is the only possible cause of the error.
  const IndexData int_id{.permanent_id = std::int64_t{5}, .file_task_type = FileTaskType::IMAGE_OCR};
  try {
    build_rovozo_payload(int_id, entry(0, GeneratorType::IMAGE_OCR), "5", std::string("/p"), FileTypeEnum::IMAGE);
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    EXPECT_EQ(e.errors()[0].loc.dump(), R"(["document_id"])");
  }
}

}  // namespace
}  // namespace ai_service::models
