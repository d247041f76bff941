/*
 * Checks the dotenv parser through a table of texts and their expected pairs, with a fake
 * environment in place of the process's, then checks file loading in a temporary directory. The
 * table also covers statements that must be dropped without losing the lines after them.
 */
#include "ai_service_common/config/dotenv.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ai_service_common::config {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Knows only HOME, so any other name must come from the text itself or fall back to its default.
std::optional<std::string> fake_environment(const std::string& name) {
  if (name == "HOME") return "/home/me";
  return std::nullopt;
}

TEST(Dotenv, ParsesTheSyntaxTheSettingsUse) {
  struct Case {
    const char* text;
    DotenvEntries expected;
  };
  const Case cases[] = {
      {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
      {"# comment\n\n  A = spaced  \n", {{"A", "spaced"}}},
      {"export A=1", {{"A", "1"}}},
      {"A=value # comment\nB=a#b", {{"A", "value"}, {"B", "a#b"}}},
      {"A='single ${HOME} \\' x'", {{"A", "single ${HOME} ' x"}}},
      {"A=\"double\\n${HOME}\" # c", {{"A", "double\n/home/me"}}},
      {"A=\"two\nlines\"", {{"A", "two\nlines"}}},
      {"A=${HOME}/x\nB=${A}/y\nC=${MISSING:-fallback}\nD=${MISSING}", {{"A", "/home/me/x"}, {"B", "/home/me/x/y"},
                                                                        {"C", "fallback"}, {"D", ""}}},
      {"A=\nB=", {{"A", ""}, {"B", ""}}},
      {"A=1\nA=2", {{"A", "2"}}},
      {"'quoted key'=v", {{"quoted key", "v"}}},
      {"KEY_ALONE\nA=1", {{"A", "1"}}},
      {"A=\"unterminated\nB=2", {{"B", "2"}}},
      {"A='x' junk\nB=2", {{"B", "2"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    // Names the failing text in the output, since all cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotenv(c.text, fake_environment), c.expected);
  }
}

TEST(Dotenv, FileIsReadAsUtf8AndAMissingFileIsNothing) {
  ai_service::testing::TempDir dir;
  EXPECT_EQ(read_dotenv_file(dir / ".env"), std::nullopt);
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the read.
  std::ofstream(dir / ".env") << "NAME=caf\xc3\xa9\n";
  EXPECT_THAT(*read_dotenv_file(dir / ".env"), ElementsAre(Pair("NAME", "caf\xc3\xa9")));
  // 0xE9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is invalid.
  std::ofstream(dir / ".env.local") << "NAME=caf\xe9\n";
  EXPECT_THROW(read_dotenv_file(dir / ".env.local"), std::runtime_error);
}

}  // namespace
}  // namespace ai_service_common::config
