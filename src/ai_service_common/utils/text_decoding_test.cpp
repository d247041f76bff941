#include "ai_service_common/utils/text_decoding.h"

#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service_common::utils {
namespace {

// Short samples, where a detector guesses worst: UTF-8 comes back byte for byte, Latin-1 is
// decoded to the same characters. Each goes through the decoding alone and through a file
// loaded with detection.
TEST(TextDecodingTest, ShortTextsReadAsTheirOwnEncoding) {
  struct Case {
    std::string label;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"utf-8 French", "caf\u00e9 au lait", "caf\u00e9 au lait"},
      {"utf-8 Japanese", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"},
      {"utf-8 German", "Gr\u00fc\u00dfe aus M\u00fcnchen", "Gr\u00fc\u00dfe aus M\u00fcnchen"},
      {"utf-8 with a byte-order mark", "\xef\xbb\xbf\u00e9t\u00e9", "\xef\xbb\xbf\u00e9t\u00e9"},
      {"latin-1 French", "caf\xe9 au lait", "caf\u00e9 au lait"},
      {"latin-1 German", "Gr\xfc\xdf" "e aus M\xfc" "nchen", "Gr\u00fc\u00dfe aus M\u00fcnchen"},
  };
  ai_service::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_text_of_unknown_encoding(c.bytes), c.text);
    const auto file = dir / (c.label + ".txt");
    ai_service::testing::write_file(file, c.bytes);
    EXPECT_EQ(FileUtils::load_file(file, true), c.text);
    if (c.bytes == c.text) {
      EXPECT_EQ(FileUtils::detect_encoding(file), "utf-8");
    }
  }
}

TEST(TextDecodingTest, OnlyBytesThatAreNotUtf8AreGuessed) {
  EXPECT_EQ(guess_text_encoding(""), "utf-8");
  EXPECT_EQ(guess_text_encoding("plain ascii"), "utf-8");
  EXPECT_EQ(guess_text_encoding("caf\u00e9 au lait"), "utf-8");
  // A byte-order mark of UTF-16 is not UTF-8: the detector names it.
  const std::string utf16{"\xff\xfe" "c\0a\0f\0\xe9\0", 10};
  EXPECT_NE(guess_text_encoding(utf16), "utf-8");
  EXPECT_EQ(decode_text_of_unknown_encoding(utf16), "caf\u00e9");
}

}  // namespace
}  // namespace ai_service_common::utils
