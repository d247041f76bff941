/*
 * Two lists of literals mark the border of is_non_numeric_content from both sides: texts it must
 * reject and texts it must accept. Each check prints its text, so a failure names the entry.
 */
#include "ai_service/utils/segmenter/table_segmenter/numeric_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

TEST(NumericContentTest, BlanksAndNumbersAreNotContent) {
  // "\t1.5e+1_0\n" combines padding, point, signed exponent and underscore, and "1e999" exceeds
  // the range of a double yet still counts as a number.
  const std::vector<std::string> not_content = {
      "", "   ", "\u00a0\u3000",
      "42", " -3.5 ", "+.5", "5.", "1e3", "2E-4", "1_000", "NaN", "inf", "-Infinity", "+nan", "INF",
      "\uff11\uff12",             // full-width
      "\u0661\u0662\u0663",       // Arabic-Indic
      "\u00a042\u3000",           // no-break and ideographic padding
      "\t1.5e+1_0\n", "1_000.000_1", "0.", "00", "1e999",
  };
  for (const auto& text : not_content) EXPECT_FALSE(is_non_numeric_content(text)) << text;
}

TEST(NumericContentTest, EverythingElseIsContent) {
  const std::vector<std::string> content = {
      "1,000", "12%", "$5", "0x1F", "1__000", "_1", "1e", ".", "N/A", "abc", "3.14.15", "1 000",
      "1_", "1_.5", "1._5", "1e_3", "--1", "+", "e3", "infinit", "nan1", "\u00b2",  // superscript two
      "1\u00a0000", "\uff29\uff2e\uff26",                                          // full-width letters
  };
  for (const auto& text : content) EXPECT_TRUE(is_non_numeric_content(text)) << text;
}

}  // namespace
}  // namespace ai_service::utils::segmenter::table_segmenter
