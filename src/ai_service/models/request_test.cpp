/*
 * Checks how JSON bodies turn into TaskConfigRequest, FileIndexingRequest and
 * OndrelFileIndexingRequest records, and what is reported when a body is refused. Accepted bodies
 * are parsed and compared by field or as a compact dump. Refused ones go through failures_of or
 * failures_of_value, which give pairs of a location, written as a JSON array, and a message. Many
 * expectations compare these texts exactly, so renaming a field or rewording a message breaks
 * them. The tests share only constant text and can run in any order.
 */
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

// Compared verbatim as the tail of the refusal message, so a change to the supported codes or to
// their order has to be repeated here.
constexpr const char* kSupported =
    "Supported language codes: chs, cht, csy, dan, enu, fre, ger, hun, ita, jpn, krn, nld, nor, plk, ptb, ptg, "
    "rus, spn, sve, tha, trk";

TEST(TaskConfigRequestTest, OcrLanguagesAreCheckedAndKeptAsSent) {
  // The whole list yields one failure, located at the list and not at an element. Refused codes
  // are named in input order with repeats, and "ENU" is among them because the match is
  // case-sensitive.
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"ocr": {"languages": ["enu", "xx", "ENU", "xx"]}})"),
            (Failures{{R"(["ocr","languages"])", std::string("Invalid language code(s): xx, ENU, xx. ") + kSupported}}));
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"ocr": {"languages": "enu"}})"),
            (Failures{{R"(["ocr","languages"])", "Input should be a valid list"}}));
  // Failures are gathered instead of stopping at the first, and they come in the record's field
  // order: "ocr" is reported before "stt" although the body sends them the other way round. An
  // element of the wrong type gets its own index in the location and no language message on top.
  EXPECT_EQ(failures_of<TaskConfigRequest>(R"({"enabled": "yes", "stt": [], "ocr": {"languages": [1]}})"),
            (Failures{{R"(["enabled"])", "Input should be a valid boolean"},
                      {R"(["ocr","languages",0])", "Input should be a valid string"},
                      {R"(["stt"])", "Input should be a valid dictionary or instance of SttConfigRequest"}}));

  // Unlike a set, the accepted list keeps order and repeats; the unknown key "x" is ignored.
  const auto kept = from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": ["enu", "jpn", "enu"]}, "x": 1})");
  EXPECT_EQ(kept.ocr->languages, (std::vector<std::string>{"enu", "jpn", "enu"}));
  // The field is an optional, so this checks that it is unset, not that it holds false.
  EXPECT_FALSE(kept.ocr->enabled);
  // An empty list is a value, while null below means no list. make_task_config_update relies on
  // the difference: the first replaces the stored languages, the second keeps them.
  EXPECT_EQ(from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": []}})").ocr->languages,
            std::vector<std::string>{});
  EXPECT_FALSE(from_json_text<TaskConfigRequest>(R"({"ocr": {"languages": null}})").ocr->languages);
}

TEST(TaskConfigRequestTest, EveryFieldOptional) {
  // Unset fields are written as null, not left out.
  EXPECT_EQ(dump_compact(to_json(from_json_text<TaskConfigRequest>("{}"))),
            R"({"enabled":null,"embedding":null,"ocr":null,"stt":null,"image_caption":null})");
  // Keys sent in another order come out in the record's order. An empty object gives a part that
  // is present with its own field unset, whereas null gives no part.
  const auto full = from_json_text<TaskConfigRequest>(
      R"({"image_caption": {"enabled": false}, "enabled": true, "embedding": {}, "ocr": null})");
  EXPECT_EQ(dump_compact(to_json(full)),
            R"({"enabled":true,"embedding":{"enabled":null},"ocr":null,"stt":null,"image_caption":{"enabled":false}})");
  // A body that is not an object fails at the root, whose location is the empty array.
  EXPECT_EQ(failures_of<TaskConfigRequest>("[]").at(0).first, "[]");
}

TEST(FileIndexingRequestTest, FilesAreFileTasksInRequestOrder) {
  const auto request = from_json_text<FileIndexingRequest>(
      R"({"files": [{"uuid": "b", "uuid_type": "path", "junk": 1}, {"uuid": "a", "uuid_type": "quorva_uuid"}]})");
  ASSERT_EQ(request.files.size(), 2u);
  EXPECT_EQ(request.files[0].uuid, "b");
  EXPECT_TRUE(from_json_text<FileIndexingRequest>(R"({"files": []})").files.empty());
  // In turn: the key is missing, null, an object instead of an array, and an item without its
  // uuid_type.
  for (const char* bad : {"{}", R"({"files": null})", R"({"files": {}})", R"({"files": [{"uuid": "a"}]})"}) {
    EXPECT_FALSE(failures_of<FileIndexingRequest>(bad).empty()) << bad;
  }
}

// Client ids become queue keys, folder names and paths: at most 4096 bytes, no NUL byte; a
// uuid or content id is never empty, while an empty orla_id is a value of its own.
TEST(FileIndexingRequestTest, ClientIdsAreBoundedAndFreeOfNulAndOnlyAnOrlaIdMayBeEmpty) {
  using ai_service_common::models::testing::failures_of_value;
  using ai_service_common::record::Json;
  // Sits exactly on the limit, so 4096 bytes pass here and the 4097 of too_long fail.
  const std::string longest(kMaxClientIdBytes, 'u');
  // The ids under test go into the second item, after a valid one, so the expected locations carry
  // index 1 and show that the failing item is the one named.
  const auto posted = [](const Json& uuid, const Json& orla_id) {
    return Json{{"files", Json::array({Json{{"uuid", "ok"}, {"uuid_type", "path"}},
                                       Json{{"uuid", uuid}, {"uuid_type", "path"}, {"orla_id", orla_id}}})}};
  };
  const auto scheduled = [](const Json& id) {
    return Json{{"files", Json::array({Json{{"id", id}, {"type", "t"}, {"payload", ""}, {"tasks", Json::array()}}})}};
  };
  EXPECT_TRUE(failures_of_value<FileIndexingRequest>(posted(longest, longest)).empty());
  EXPECT_TRUE(failures_of_value<FileIndexingRequest>(posted("u", nullptr)).empty());
  EXPECT_TRUE(failures_of_value<OndrelFileIndexingRequest>(scheduled(longest)).empty());
  // An empty orla_id is kept as given, apart from none.
  const auto with_empty_orla = ai_service_common::record::from_json<FileIndexingRequest>(posted("u", ""));
  EXPECT_EQ(with_empty_orla.files.at(1).orla_id, std::optional<std::string>(""));

  const std::string too_long = longest + "u";
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and be just "a".
  const std::string with_nul("a\0b", 3);
  const struct {
    std::string value;
    std::string msg;
  } refused[] = {
      {too_long, "String should have at most 4096 bytes"},
      {with_nul, "String should not contain a NUL character"},
  };
  for (const auto& [value, msg] : refused) {
    SCOPED_TRACE(msg);
    // One field at a time gets the bad value while the others stay valid, so exactly one failure
    // has to come back.
    EXPECT_EQ(failures_of_value<FileIndexingRequest>(posted(value, "o")), (Failures{{R"(["files",1,"uuid"])", msg}}));
    EXPECT_EQ(failures_of_value<FileIndexingRequest>(posted("u", value)), (Failures{{R"(["files",1,"orla_id"])", msg}}));
    EXPECT_EQ(failures_of_value<OndrelFileIndexingRequest>(scheduled(value)), (Failures{{R"(["files",0,"id"])", msg}}));
  }
  const std::string too_short = "String should have at least 1 character";
  EXPECT_EQ(failures_of_value<FileIndexingRequest>(posted("", "o")), (Failures{{R"(["files",1,"uuid"])", too_short}}));
  EXPECT_EQ(failures_of_value<OndrelFileIndexingRequest>(scheduled("")), (Failures{{R"(["files",0,"id"])", too_short}}));
}

TEST(OndrelFileIndexingRequestTest, ItemsNeedEveryFieldAsText) {
  // Task kinds keep their order and repeats, and "unknown_task_type" is accepted as a kind like
  // the others.
  const auto request = from_json_text<OndrelFileIndexingRequest>(
      R"({"files": [{"id": "c1", "type": "docx", "payload": "{}", "extra": 1,
                     "tasks": ["document_text", "unknown_task_type", "document_text"]}]})");
  EXPECT_EQ(request.files[0].tasks, (std::vector<FileTaskType>{FileTaskType::DOCUMENT_TEXT,
                                                              FileTaskType::UNKNOWN_TASK_TYPE,
                                                              FileTaskType::DOCUMENT_TEXT}));
  // Each row breaks one rule: payload missing, type null, payload an object instead of text, a
  // task name that is no kind, a numeric id, and an item that is not an object. An empty payload
  // is no failure in itself.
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
    // Has to stop the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(got.size(), 1u) << item;
    EXPECT_EQ(got[0].first, loc) << item;
  }
}

}  // namespace
}  // namespace ai_service::models
