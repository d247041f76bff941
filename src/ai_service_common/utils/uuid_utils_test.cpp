/*
 * Checks name-based UUIDs against fixed values, random ones by their form, and parsing by round
 * trips and refused input.
 */
#include "ai_service_common/utils/uuid_utils.h"

#include <gtest/gtest.h>

#include <set>

namespace ai_service_common::utils {
namespace {

TEST(UuidTest, NameBasedVectors) {
  // Fixed results matter because stored identifiers must come out the same again; the 5 that opens
  // the third group is the version.
  EXPECT_EQ(uuid5(kNamespaceDns, "python.org").str(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_EQ(uuid5(kNamespaceX500, "abc:document_text:3").hex(), "7424abadbf2d5372aaae298dc2f151d5");
  EXPECT_EQ(uuid5(kNamespaceDns, "python.org"), uuid5(kNamespaceDns, "python.org"));
  EXPECT_NE(uuid5(kNamespaceDns, "python.org"), uuid5(kNamespaceX500, "python.org"));
  // The name is taken as its UTF-8 bytes, embedded zero bytes included.
  EXPECT_NE(uuid5(kNamespaceDns, std::string_view("a\0b", 3)), uuid5(kNamespaceDns, "a"));
}

TEST(UuidTest, RandomVersionFourInCanonicalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = uuid4().str();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    // The variant sets the top two bits of this digit to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(text);
  }
  // The set drops duplicates, so a repeated UUID would make it smaller than 100.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, ParseAcceptsCanonicalAndHexForms) {
  const auto u = uuid5(kNamespaceDns, "python.org");
  EXPECT_EQ(Uuid::parse(u.str()), u);
  EXPECT_EQ(Uuid::parse(u.hex()), u);
  EXPECT_EQ(Uuid::parse("886313E1-3B8A-5372-9B90-0C9AEE199E5D"), u);
  // In order: empty, one digit short, a letter in place of a hyphen, a digit that is not hex, and
  // a braced form cut to 36 characters so that it passes the length check and fails on "{".
  for (const char* bad : {"", "886313e1-3b8a-5372-9b90-0c9aee199e5", "886313e1x3b8a-5372-9b90-0c9aee199e5d",
                          "886313e1-3b8a-5372-9b90-0c9aee199e5g", "{886313e1-3b8a-5372-9b90-0c9aee199e}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  EXPECT_EQ(Uuid().str(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace ai_service_common::utils
