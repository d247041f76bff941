/*
 * Checks the language codes, the two request types and the reply types of the translation server.
 * Requests are read from JSON text and compared by their full list of failures, or written again
 * to show defaults and nulls. The cases tell the raw-value checks from the type checks by message
 * and location.
 */
#include "ai_service_common/models/translation.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

// Lists the values in table order, so adding or moving a language code changes this text.
constexpr char kCodes[] =
    "Input should be 'zt', 'zh', 'en', 'de', 'es', 'fr', 'ja', 'ko', 'nl', 'it', 'ru', 'pl' or 'cs'";

TEST(LanguageCodeTest, ValueIsItsTextForm) {
  std::ostringstream shown;
  shown << LanguageCode::ZT;
  EXPECT_EQ(shown.str(), "zt");
  EXPECT_EQ(to_string(LanguageCode::EN), "en");
  EXPECT_EQ(record::to_json(LanguageCode::ZT).dump(), R"("zt")");
  // Fixes the number of table entries at 13, one for each enumerator; a new code must raise it.
  EXPECT_EQ(record::enum_entries<LanguageCode>().size(), 13u);
}

TEST(TranslationTaskRequestTest, ChecksRunOnTheRawValueBeforeTheTypeCheck) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // The raw check reports at ["texts"] even for a bad element, the type check at the element
  // itself, as ["texts",1]. In a list 0.0 counts as empty and gets the first kind, 5 does not and
  // gets the second. Once the raw check throws, no type failure is added. Codes match by letter
  // case, so "EN" is refused, and failures follow the order of fields(), not of the document.
  const Case cases[] = {
      {R"({"texts": [" "]})", {}},
      {R"({"texts": []})", {{R"(["texts"])", "texts must not be empty"}}},
      {R"({"texts": null})", {{R"(["texts"])", "texts must not be empty"}}},
      {R"({"texts": ""})", {{R"(["texts"])", "texts must not be empty"}}},
      {R"({"texts": ["a", ""]})", {{R"(["texts"])", "texts must not contain empty string"}}},
      {R"({"texts": ["a", null]})", {{R"(["texts"])", "texts must not contain empty string"}}},
      {R"({"texts": ["a", 0.0]})", {{R"(["texts"])", "texts must not contain empty string"}}},
      {R"({"texts": ["a", 5]})", {{R"(["texts",1])", "Input should be a valid string"}}},
      {R"({"texts": "hello"})", {{R"(["texts"])", "Input should be a valid list"}}},
      {R"({"texts": true})", {{R"(["texts"])", "Input should be a valid list"}}},
      {R"({})", {{R"(["texts"])", "Field required"}}},
      {R"({"texts": ["a"], "to_code": "EN", "from_code": "en-US"})",
       {{R"(["from_code"])", kCodes}, {R"(["to_code"])", kCodes}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<TranslationTaskRequest>(c.json), c.want) << c.json;
}

TEST(TranslationTaskRequestTest, DefaultsAndNullsAreSentAsGiven) {
  EXPECT_EQ(testing::round_trip<TranslationTaskRequest>(R"({"texts": ["Hallo"]})"),
            R"({"texts":["Hallo"],"from_code":null,"to_code":"en"})");
  // An explicit null for to_code stays null; the default "en" is used just when the member is
  // absent.
  EXPECT_EQ(testing::round_trip<TranslationTaskRequest>(R"({"to_code": null, "texts": [" "], "from_code": "de"})"),
            R"({"texts":[" "],"from_code":"de","to_code":null})");
}

TEST(DetectionTaskRequestTest, ChecksAndConstraints) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // 0 is empty and stops at the raw check, while 7 gets through to the type check.
  const Case cases[] = {
      {R"({"text": " "})", {}},
      {R"({"text": ""})", {{R"(["text"])", "text must not be empty"}}},
      {R"({"text": null})", {{R"(["text"])", "text must not be empty"}}},
      {R"({"text": 0})", {{R"(["text"])", "text must not be empty"}}},
      {R"({"text": 7})", {{R"(["text"])", "Input should be a valid string"}}},
      {R"({"text": "t", "constraints": ["en", "xx"]})", {{R"(["constraints",1])", kCodes}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<DetectionTaskRequest>(c.json), c.want) << c.json;
  EXPECT_EQ(testing::round_trip<DetectionTaskRequest>(R"({"text": "t"})"), R"({"text":"t","constraints":null})");
  // An empty constraints list is accepted and stays distinct from an absent one, which is written
  // as null.
  EXPECT_EQ(testing::round_trip<DetectionTaskRequest>(R"({"text": "t", "constraints": []})"),
            R"({"text":"t","constraints":[]})");
}

TEST(TranslationRepliesTest, DeclaredShapes) {
  // "sv-SE" is no LanguageCode value, yet it reads because the reply holds plain text. The absent
  // message and error_code are filled in as "" and 0.
  EXPECT_EQ(testing::round_trip<DetectionResponse>(
                R"({"status": "success", "data": {"language_code": "sv-SE", "score": 1}})"),
            R"({"status":"success","message":"","error_code":0,"data":{"language_code":"sv-SE","score":1.0}})");
  // Nothing ties status to error_code: "success" together with 2002 reads and is written back
  // unchanged.
  EXPECT_EQ(testing::round_trip<TranslationResponse>(
                R"({"status": "success", "message": "m", "error_code": 2002, "data": {"results": ["a"]}})"),
            R"({"status":"success","message":"m","error_code":2002,"data":{"results":["a"]}})");
  // An error reply without data cannot be read as the success type, so callers must tell the two
  // apart first.
  EXPECT_EQ(failures_of<TranslationResponse>(R"({"status": "error", "error_code": 2000})"),
            (std::vector<Failure>{{R"(["data"])", "Field required"}}));
}

}  // namespace
}  // namespace ai_service_common::models
