#include "ai_service_common/record/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ai_service_common::record {
namespace {

using ::testing::HasSubstr;

std::string nested(const std::string& open, std::size_t levels, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// The offset of the failure, or a failure of the test when the text parses.
std::size_t failure_offset(std::string_view text, bool strict = true) {
  try {
    parse_json(text, strict);
  } catch (const MalformedJsonError& e) {
    return e.offset();
  }
  ADD_FAILURE() << "parsed: " << text.substr(0, 40);
  return 0;
}

TEST(ParseJsonTest, RefusesNestingBeyondTheLimitWhereItBegins) {
  // Up to the limit the value is whole and keeps its members in order.
  const Json deepest = parse_json(R"({"b":1,"a":)" + nested("[", kMaxJsonDepth - 1, "]") + "}");
  EXPECT_EQ(deepest.begin().key(), "b");
  const Json* inner = &deepest["a"];
  for (std::size_t level = 2; level < kMaxJsonDepth; ++level) inner = &(*inner)[0];
  EXPECT_EQ(*inner, Json::array());

  // One level more is refused at its bracket, objects and arrays alike, brackets inside
  // strings not counted.
  const std::string prefix = R"({"x\"[":)";
  EXPECT_EQ(failure_offset(prefix + nested("[", kMaxJsonDepth, "]") + "}"), prefix.size() + kMaxJsonDepth - 1);
  EXPECT_EQ(failure_offset(nested(R"({"k":)", kMaxJsonDepth + 1, "}")), 5 * kMaxJsonDepth);
  // Far deeper input is refused as quickly, in both modes, before it is built.
  const std::string hostile = nested("[", 200000, "]");
  EXPECT_EQ(failure_offset(hostile), kMaxJsonDepth);
  EXPECT_EQ(failure_offset(hostile, false), kMaxJsonDepth);
}

TEST(ParseJsonTest, ANumberTooLargeForADoubleIsMalformed) {
  for (const char* text : {"1e999", R"({"a":[1,-1e400]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_json(text), MalformedJsonError);
  }
  EXPECT_EQ(failure_offset(R"({"a":1e999})"), 9u);
  // Too small rounds to zero and too long for an integer becomes a double, as before.
  EXPECT_EQ(parse_json("1e-999"), 0.0);
  EXPECT_TRUE(parse_json("123456789012345678901234567890").is_number_float());
}

TEST(ParseJsonTest, KeepsTheParsersOwnMessagesAndOffsets) {
  try {
    parse_json(R"({"a": tru})");
    FAIL();
  } catch (const MalformedJsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr("parse error at line 1, column 10"));
    EXPECT_EQ(e.offset(), 9u);
  }
  EXPECT_EQ(failure_offset(""), 0u);
  EXPECT_EQ(failure_offset("\xEF\xBB\xBF{}"), 0u);
  EXPECT_EQ(failure_offset("{} x"), 3u);
  // The parser stops at a NUL byte as at the end of the text: what follows a value must not
  // pass unseen, in either mode (a lenient read escapes control characters inside strings only).
  using namespace std::literals;
  EXPECT_EQ(failure_offset("{}\0\0\0"sv), 2u);
  EXPECT_EQ(failure_offset("{\"a\":1} \0x"sv, false), 8u);
  EXPECT_EQ(parse_json("{\"a\":\"x\0y\"}"sv, false)["a"], "x"s + '\0' + "y");
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(parse_json(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
  EXPECT_EQ(parse_json("{\"a\": \"x\ty\"}", false)["a"], "x\ty");
}

}  // namespace
}  // namespace ai_service_common::record
