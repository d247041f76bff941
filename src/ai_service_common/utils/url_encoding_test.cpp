/*
 * Compares the encoders' results with literal strings, covering reserved characters, bytes beyond
 * ASCII and empty input.
 */
#include "ai_service_common/utils/url_encoding.h"

#include <gtest/gtest.h>

namespace ai_service_common::utils {
namespace {

TEST(UrlEncodingTest, PercentEncodesEverythingButUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b&c=d/e?f#g%h+i"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2Bi");
  // The two bytes of one character are encoded separately.
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(UrlEncodingTest, FormBodyKeepsFieldOrderAndWritesBlanksAsPlus) {
  // "b" comes before "a", so sorting the fields would fail here; an empty value keeps its "=".
  EXPECT_EQ(form_encode({{"b", "x y"}, {"a", "id:1/2"}, {"empty", ""}}), "b=x+y&a=id%3A1%2F2&empty=");
  EXPECT_EQ(form_encode({}), "");
}

TEST(UrlEncodingTest, EscapesSlashesOnly) { EXPECT_EQ(escape_slashes("/run/a b.sock"), "%2Frun%2Fa b.sock"); }

}  // namespace
}  // namespace ai_service_common::utils
