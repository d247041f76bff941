/*
 * Checks the conversions and the exact refusal texts of the language table, together with the
 * ocr_utils functions built on it. message_of turns a refusal into a string, so that most refusal
 * cases are plain text comparisons against kSorted. The long-list test works out the size limit by
 * arithmetic instead of repeating a huge message.
 */
#include "ai_service/utils/language_mapping/language_mapping.h"

#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service::utils::language_mapping {
namespace {

using Codes = std::vector<std::string>;
// Written out by hand rather than computed, so adding or removing a code in the table requires a
// change here too.
constexpr const char* kSorted =
    "chs, cht, csy, dan, enu, fre, ger, hun, ita, jpn, krn, nld, nor, plk, ptb, ptg, rus, spn, sve, tha, trk";

// Returns a marker when nothing is thrown, so a missing refusal shows up as a text mismatch.
// Exceptions of other types are not caught and fail the test.
std::string message_of(auto&& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

// In the last case "dan" and "fre" both map to "latin", which appears once at the place of "dan",
// and the second "enu" adds nothing.
TEST(LanguageMappingTest, ConvertsByFirstAppearanceOfEachOcrLanguage) {
  const std::pair<Codes, Codes> cases[] = {
      {{}, {}},
      {{"dan", "ger", "fre"}, {"latin"}},
      {{"rus", "enu", "dan", "tha"}, {"cyrillic", "en", "latin"}},
      {{"chs", "cht"}, {"ch", "chinese_cht"}},
      {{"enu", "dan", "fre", "cht", "enu"}, {"en", "latin", "chinese_cht"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(convert_to_ocr_languages(in), want);
  EXPECT_EQ(convert_to_ocr_languages(std::nullopt), Codes{});
}

// "ENU" is refused because case matters, and "xx" is listed twice because repeats are kept. The
// ocr_utils variant differs only in its label, "Supported language codes".
TEST(LanguageMappingTest, RefusalsNameEveryUnsupportedOccurrence) {
  EXPECT_EQ(message_of([] { convert_to_ocr_languages(Codes{"enu", "xx", "ENU", "xx"}); }),
            std::string("Invalid language code(s): xx, ENU, xx. Supported codes: ") + kSorted);
  EXPECT_EQ(message_of([] { validate_language_codes(Codes{"enu", "zz"}); }),
            std::string("Invalid language code(s): zz. Supported codes: ") + kSorted);
  EXPECT_EQ(message_of([] { ocr_utils::validate_ocr_languages(Codes{"enu", "zz"}); }),
            std::string("Invalid language code(s): zz. Supported language codes: ") + kSorted);
  EXPECT_EQ(message_of([] { get_ocr_language_from_code("xx"); }),
            std::string("Invalid language code: xx. Supported codes: ") + kSorted);
  // The blank before "enu" is not trimmed, hence the two blanks in the text; 32 characters reach
  // just past the full stop after the code.
  EXPECT_EQ(message_of([] { validate_language_codes(Codes{" enu"}); }).substr(0, 32), "Invalid language code(s):  enu. ");
}

TEST(LanguageMappingTest, RefusalsNameEveryCodeEachCutShortAndBoundOnlyFarAboveARealRequest) {
  // Twenty refused codes of a task configuration request: every one is named.
  Codes twenty;
  std::string listed;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back("x" + std::to_string(i));
    listed += (i == 0 ? "" : ", ") + twenty.back();
  }
  EXPECT_EQ(message_of([&] { ocr_utils::validate_ocr_languages(twenty); }),
            "Invalid language code(s): " + listed + ". Supported language codes: " + kSorted);

  // A long code is cut to a short prefix that never splits a character (the reply carrying
  // the message stays UTF-8); the codes after it are still named.
  const std::string long_code = std::string(63, 'x') + "\xC3\xA9" + std::string(1000, 'y');
  // The two-byte character fills bytes 64 and 65, so a cut after 64 bytes would split it; the
  // expected prefix therefore ends after the 63 x's.
  EXPECT_EQ(message_of([&] { validate_language_codes(Codes{"enu", long_code, "zz"}); }),
            "Invalid language code(s): " + std::string(63, 'x') + "..., zz. Supported codes: " + kSorted);
  const auto one = message_of([&] { get_ocr_language_from_code(long_code); });
  // Of the four dots, three mark the cut and the last ends the sentence.
  EXPECT_EQ(one.substr(0, 100), "Invalid language code: " + std::string(63, 'x') + ".... Supported");

  // Only a list far beyond any real one is cut, with the count of the codes left out.
  const Codes many(100000, "xx");
  const auto message = message_of([&] { validate_language_codes(many); });
  // n codes take 4n - 2 bytes, as the first has no separator. With a limit of 65536 the largest n
  // is 65538 / 4, rounded down to 16384.
  const std::size_t named = (kMaxNamedCodesBytes + 2) / 4;  // "xx" and ", " per code
  // The 256 bytes leave room for the fixed wording, the count of the rest and the 103 bytes of
  // sorted codes.
  EXPECT_LE(message.size(), kMaxNamedCodesBytes + 256);
  EXPECT_NE(message.find("xx and " + std::to_string(many.size() - named) + " more. Supported codes: "),
            std::string::npos)
      << message.substr(message.size() - 200);
}

// Validation, unlike conversion, keeps repeats: "cht" twice comes back twice. The absent and the
// empty list are compared separately because they must stay distinct.
TEST(LanguageMappingTest, ValidListsPassUnchanged) {
  EXPECT_EQ(validate_language_codes(Codes{"cht", "cht"}), Codes({"cht", "cht"}));
  EXPECT_EQ(ocr_utils::validate_ocr_languages(std::nullopt), std::nullopt);
  EXPECT_EQ(ocr_utils::validate_ocr_languages(Codes{}), Codes{});
  EXPECT_EQ(get_ocr_language_from_code("jpn"), "japan");
  const auto codes = get_supported_language_codes();
  ASSERT_EQ(codes.size(), 21u);
  EXPECT_EQ(codes.front(), "dan");
  EXPECT_EQ(codes.back(), "krn");
  EXPECT_EQ(ocr_utils::get_supported_ocr_languages(), codes);
  EXPECT_EQ(ocr_utils::_get_fallback_languages(), Codes{"cht"});
}

}  // namespace
}  // namespace ai_service::utils::language_mapping
