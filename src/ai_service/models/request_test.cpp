#include "ai_service/models/request.h"

#include "ai_service_common/models/test_support.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::from_json_text;
using ai_service_common::record::to_json;
using Failures = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kSupported =
    "Supported language codes: chs, cht, csy, dan, enu, fre, ger, hun, ita, jpn, krn, nld, nor, plk, ptb, ptg, "
    "rus, spn, sve, tha, trk";

TEST(TaskConfigRequestTest, OcrLanguagesAreCheckedAndKeptAsSent) {
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"ocr": {"languages": ["enu", "xx", "ENU", "xx"]}})"),
            (Failures{{R"(["ocr","languages"])", std::string("Invalid language code(s): xx, ENU, xx. ") + kSupported}}));
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"ocr": {"languages": "enu"}})"),
            (Failures{{R"(["ocr","languages"])", "Input should be a valid list"}}));
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"enabled": "yes", "stt": [], "ocr": {"languages": [1]}})"),
            (Failures{{R"(["enabled"])", "Input should be a valid boolean"},
                      {R"(["ocr","languages",0])", "Input should be a valid string"},
                      {R"(["stt"])", "Input should be a valid dictionary or instance of SttConfigRequest"}}));

  const auto kept = from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": ["enu", "jpn", "enu"]}, "x": 1})");
  EXPECT_EQ(kept.ocr->languages, (std::vector<std::string>{"enu", "jpn", "enu"}));
  EXPECT_FALSE(kept.ocr->enabled);
  EXPECT_EQ(from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": []}})").ocr->languages,
            std::vector<std::string>{});
  EXPECT_FALSE(from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": null}})").ocr->languages);
}

TEST(TaskConfigRequestTest, EveryFieldOptional) {
  EXPECT_EQ(dump_compact(to_json(from_json_text<TaskConfigRequest>("{}"))),
            R"({"enabled":null,"embedding":null,"ocr":null,"stt":null,"image_caption":null})");
  const auto full = from_json_text<TaskConfigRequest>(
      R"({"image_caption": {"enabled": false}, "enabled": true, "embedding": {}, "ocr": null})");
  EXPECT_EQ(dump_compact(to_json(full)),
            R"({"enabled":true,"embedding":{"enabled":null},"ocr":null,"stt":null,"image_caption":{"enabled":false}})");
  EXPECT_EQ(failures_of<TaskConfigRequest>("[]").at(0).first, "[]");
}

TEST(FileIndexingRequestTest, FilesAreFileTasksInRequestOrder) {
  const auto request = from_json_text<FileIndexingRequest>(
      R"({"files": [{"uuid": "b", "uuid_type": "path", "junk": 1}, {"uuid": "a", "uuid_type": "quorva_uuid"}]})");
  ASSERT_EQ(request.files.size(), 2u);
  EXPECT_EQ(request.files[0].uuid, "b");
  EXPECT_TRUE(from_json_text<FileIndexingRequest>(R"({"files": []})").files.empty());
  for (const char* bad : {"{}", R"({"files": null})", R"({"files": {}})", R"({"files": [{"uuid": "a"}]})"}) {
    EXPECT_FALSE(failures_of<FileIndexingRequest>(bad).empty()) << bad;
  }
}

TEST(OndrelFileIndexingRequestTest, ItemsNeedEveryFieldAsText) {
  const auto request = from_json_text<OndrelFileIndexingRequest>(
      R"({"files": [{"id": "c1", "type": "docx", "payload": "{}", "extra": 1,
                     "tasks": ["document_text", "unknown_task_type", "document_text"]}]})");
  EXPECT_EQ(request.files[0].tasks, (std::vector<FileTaskType>{FileTaskType::DOCUMENT_TEXT,
                                                              FileTaskType::UNKNOWN_TASK_TYPE,
                                                              FileTaskType::DOCUMENT_TEXT}));
  const std::pair<const char*, const char*> refused[] = {
      {R"({"id": "c", "type": "docx", "tasks": []})", R"(["files",0,"payload"])"},
      {R"({"id": "c", "type": null, "payload": "", "tasks": []})", R"(["files",0,"type"])"},
      {R"({"id": "c", "type": "docx", "payload": {"a": 1}, "tasks": []})", R"(["files",0,"payload"])"},
      {R"({"id": "c", "type": "docx", "payload": "", "tasks": ["ocr"]})", R"(["files",0,"tasks",0])"},
      {R"({"id": 3, "type": "docx", "payload": "", "tasks": []})", R"(["files",0,"id"])"},
      {R"("c")", R"(["files",0])"},
  };
  for (const auto& [item, loc] : refused) {
    const auto got = failures_of<OndrelFileIndexingRequest>(std::string(R"({"files": [)") + item + "]}");
    ASSERT_EQ(got.size(), 1u) << item;
    EXPECT_EQ(got[0].first, loc) << item;
  }
}

}  // namespace
}  // namespace ai_service::models
