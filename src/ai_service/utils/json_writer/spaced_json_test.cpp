/*
 * Pins the exact bytes that dump_spaced produces: separators and member order, the escaping of
 * each mode, and the exception for invalid UTF-8.
 */
#include "ai_service/utils/json_writer/spaced_json.h"

#include <gtest/gtest.h>

#include <string>

namespace ai_service::utils::json_writer {
namespace {

using ai_service_common::record::Json;

// "z" is stored before "a", so sorting the keys would fail here. The text is pure ASCII without
// the byte 0x7F, where the two modes agree, hence one expected string for both.
TEST(SpacedJsonTest, SeparatesItemsAndKeysWithOneBlankAndKeepsMemberOrder) {
  Json value = Json::object();
  value["z"] = Json::array({1, 2.5, true, nullptr});
  value["a"] = Json{{"nested", Json::object()}, {"list", Json::array()}};
  value["s"] = "say \"hi\"\\\n\t/";
  const std::string expected =
      R"({"z": [1, 2.5, true, null], "a": {"nested": {}, "list": []}, "s": "say \"hi\"\\\n\t/"})";
  EXPECT_EQ(dump_spaced(value, Escaping::kAsciiOnly), expected);
  EXPECT_EQ(dump_spaced(value, Escaping::kRawUtf8), expected);
}

TEST(SpacedJsonTest, WritesNonAsciiAsEscapesOrAsRawUtf8) {
  struct Case {
    std::string text, ascii, raw;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", R"("caf\u00e9")", "\"caf\xC3\xA9\""},
      {"\xE6\x96\x87\xE6\xA1\xA3", R"("\u6587\u6863")", "\"\xE6\x96\x87\xE6\xA1\xA3\""},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},  // beyond the BMP: a surrogate pair
      {"\x01\x7F", R"("\u0001\u007f")", "\"\\u0001\x7F\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_spaced(Json{{"k", c.text}}, Escaping::kAsciiOnly), "{\"k\": " + c.ascii + "}") << c.ascii;
    EXPECT_EQ(dump_spaced(Json{{"k", c.text}}, Escaping::kRawUtf8), "{\"k\": " + c.raw + "}") << c.ascii;
  }
  // Keys are escaped as values are.
  EXPECT_EQ(dump_spaced(Json{{"\xC3\xA9", 1}}, Escaping::kAsciiOnly), R"({"\u00e9": 1})");
}

TEST(SpacedJsonTest, RefusesTextThatIsNotUtf8) {
  // 0xC3 opens a two-byte sequence that never gets its second byte, and 0xFF cannot occur in UTF-8
  // at all; between them the lines cover both modes.
  EXPECT_THROW(dump_spaced(Json{{"k", "\xC3"}}, Escaping::kRawUtf8), Json::type_error);
  EXPECT_THROW(dump_spaced(Json::array({"\xFF"}), Escaping::kAsciiOnly), Json::type_error);
}

}  // namespace
}  // namespace ai_service::utils::json_writer
