#include "ai_service/utils/language_mapping/language_mapping.h"

#include "ai_service/utils/ocr_utils/ocr_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service::utils::language_mapping {
namespace {

using Codes = std::vector<std::string>;
constexpr const char* kSorted =
    "chs, cht, csy, dan, enu, fre, ger, hun, ita, jpn, krn, nld, nor, plk, ptb, ptg, rus, spn, sve, tha, trk";

std::string message_of(auto&& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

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

TEST(LanguageMappingTest, RefusalsNameEveryUnsupportedOccurrence) {
  EXPECT_EQ(message_of([] { convert_to_ocr_languages(Codes{"enu", "xx", "ENU", "xx"}); }),
            std::string("Invalid language code(s): xx, ENU, xx. Supported codes: ") + kSorted);
  EXPECT_EQ(message_of([] { validate_language_codes(Codes{"enu", "zz"}); }),
            std::string("Invalid language code(s): zz. Supported codes: ") + kSorted);
  EXPECT_EQ(message_of([] { ocr_utils::validate_ocr_languages(Codes{"enu", "zz"}); }),
            std::string("Invalid language code(s): zz. Supported language codes: ") + kSorted);
  EXPECT_EQ(message_of([] { get_ocr_language_from_code("xx"); }),
            std::string("Invalid language code: xx. Supported codes: ") + kSorted);
  EXPECT_EQ(message_of([] { validate_language_codes(Codes{" enu"}); }).substr(0, 32), "Invalid language code(s):  enu. ");
}

TEST(LanguageMappingTest, RefusalsRepeatOnlyAShortPrefixOfTheCodes) {
  const Codes many(100000, "xx");
  const std::string prefix = "Invalid language code(s): xx, xx, ";
  const auto message = message_of([&] { validate_language_codes(many); });
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_LT(message.size(), 256u);
  // The cut never splits a character: the reply that carries the message stays UTF-8.
  const auto one = message_of([] { get_ocr_language_from_code(std::string(63, 'x') + "\xC3\xA9" + std::string(1000, 'y')); });
  EXPECT_EQ(one.substr(0, 100), "Invalid language code: " + std::string(63, 'x') + ".... Supported");
}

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
