#include "ai_service_common/utils/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ai_service_common::utils {
namespace {

TEST(UnicodeTextTest, StripRemovesTheWhiteSpaceSetAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string stripped;
    std::int64_t leading;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {" \t\n\v\f\r", "", 6},
      {"\x1c\x1f a b \x1d", "a b", 3},
      {"\u00a0\u3000x\u2028", "x", 2},                      // no-break, ideographic, line separator
      {"\u0085\u1680\u2000\u200a\u202f\u205fy\u2029", "y", 6},
      {"\u200bz\u200b", "\u200bz\u200b", 0},                // zero-width space is not white space
      {"  é\n\ntext  ", "é\n\ntext", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_white_space(c.text), c.stripped);
    EXPECT_EQ(leading_white_space_length(c.text), c.leading);
  }
}

TEST(UnicodeTextTest, LengthsAndOffsetsCountCodePoints) {
  const std::string text = "aé😀b";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(code_point_length(text), 4);
  EXPECT_EQ(byte_offset_of(text, 0), 0u);
  EXPECT_EQ(byte_offset_of(text, 2), 3u);
  EXPECT_EQ(byte_offset_of(text, 3), 7u);
  EXPECT_EQ(byte_offset_of(text, -5), 0u);
  EXPECT_EQ(byte_offset_of(text, 99), text.size());
  EXPECT_EQ(code_point_slice(text, 1, 3), "é😀");
  EXPECT_EQ(code_point_slice(text, -2, 2), "aé");
  EXPECT_EQ(code_point_slice(text, 3, 99), "b");
  EXPECT_EQ(code_point_slice(text, 3, 1), "");
  // Ill-formed bytes count one character each and never run past the end.
  const std::string broken = "a\xff\xc3";
  EXPECT_EQ(code_point_length(broken), 3);
  EXPECT_EQ(byte_offset_of(broken, 2), 2u);
}

// The index answers as byte_offset_of for every position of a text that spans several
// checkpoints, mixes sequences of 1 to 4 bytes with ill-formed ones, and is asked out of
// order.
TEST(UnicodeTextTest, CodePointOffsetsAgreeWithTheWalkFromTheStart) {
  std::string text;
  const std::string pieces[] = {"a", "\u00e9", "\u6f22", "\U0001F600", "\xff", "\xe6\x97", " "};
  for (int i = 0; i < 3 * CodePointOffsets::kCheckpointInterval; ++i) text += pieces[(i * 5 + i / 7) % 7];
  const CodePointOffsets offsets(text);
  const std::int64_t length = code_point_length(text);
  ASSERT_EQ(offsets.length(), length);
  for (std::int64_t index = length + 2; index >= -2; --index) {
    ASSERT_EQ(offsets.byte_offset(index), byte_offset_of(text, index)) << index;
  }
  EXPECT_EQ(CodePointOffsets("").length(), 0);
  EXPECT_EQ(CodePointOffsets("").byte_offset(3), 0u);
}

TEST(UnicodeTextTest, DecimalDigitsOfEveryScript) {
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'\uff12'), 2);   // full-width
  EXPECT_EQ(decimal_digit_value(U'\u0663'), 3);   // Arabic-Indic
  EXPECT_EQ(decimal_digit_value(U'\u0969'), 3);   // Devanagari
  EXPECT_EQ(decimal_digit_value(U'\u00b2'), -1);  // superscript two is no decimal digit
  EXPECT_EQ(decimal_digit_value(U'\u2164'), -1);  // Roman numeral
  EXPECT_EQ(decimal_digit_value(U'a'), -1);
}

}  // namespace
}  // namespace ai_service_common::utils
