/*
 * Checks the readable text form of sentences and subtitles, then the reading of whole server
 * replies. Text forms are compared exactly, through to_string and through the stream operator.
 * Replies are read from JSON and either written again or reduced to their list of failures by the
 * shared test helpers.
 */
#include "ai_service_common/models/transcription.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

TEST(SentenceTest, TextFormRoundsEachTimeToTwoDecimals) {
  struct Case {
    double start;
    double end;
    const char* text;
    const char* want;
  };
  // 0.005 is stored just above its tie and rounds up, 0.015 just below and rounds down, so both
  // show 0.01. A small negative time keeps its sign, and the text is copied with its blanks and
  // line breaks.
  const Case cases[] = {
      {1.5, 3.25, "Hello", "[1.50s -> 3.25s] Hello"},
      {0, 2.5, "Hi", "[0.00s -> 2.50s] Hi"},
      {62.125, 63, "text", "[62.12s -> 63.00s] text"},  // an exact tie goes to the even digit
      {0.005, 0.015, "", "[0.01s -> 0.01s] "},          // both stored a little off the tie
      {-0.001, 1234567.891, " a\nb ", "[-0.00s -> 1234567.89s]  a\nb "},
      {5, 2, "backwards", "[5.00s -> 2.00s] backwards"},
  };
  for (const auto& c : cases) {
    const Sentence sentence{c.text, c.start, c.end};
    EXPECT_EQ(to_string(sentence), c.want);
    std::ostringstream shown;
    shown << sentence;
    EXPECT_EQ(shown.str(), c.want);
  }
  // 16 characters for the bracketed times, one space and five for "Hello".
  EXPECT_EQ(to_string(Sentence{"Hello", 1.5, 3.25}).size(), 22u);
}

TEST(SubtitleTest, LinesJoinedWithoutFinalLineEnd) {
  const Subtitle two{{{"one", 0, 1}, {"two\nlines", 1, 2.5}}};
  EXPECT_EQ(two.size(), 2u);
  // A line break inside a text is kept, so two sentences can show as three lines.
  EXPECT_EQ(to_string(two), "[0.00s -> 1.00s] one\n[1.00s -> 2.50s] two\nlines");
  EXPECT_EQ(to_string(Subtitle{}), "");
  EXPECT_EQ(Subtitle{}.size(), 0u);
}

TEST(TranscriptionTaskResultTest, ReadsRepliesWhole) {
  // Paths keep the order of the document, "/b.wav" first, while members take the order of
  // fields(). The undeclared "speaker" is dropped, whole numbers become 1.0 and 2.0, and the
  // absent failed_files is written as an empty list.
  EXPECT_EQ(testing::round_trip<TranscriptionTaskResult>(
                R"({"results": {"/b.wav": {"sentences": [{"end": 2, "start": 1, "text": "t", "speaker": 1}]},)"
                R"( "/a.wav": {"sentences": []}}})"),
            R"({"results":{"/b.wav":{"sentences":[{"text":"t","start":1.0,"end":2.0}]},)"
            R"("/a.wav":{"sentences":[]}},"failed_files":[]})");
  EXPECT_EQ(failures_of<TranscriptionTaskResult>(R"({"results": {}, "failed_files": ["/a.wav"]})"),
            std::vector<Failure>{});
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // Reading goes on after a failure: the second sentence reports both its text "0", which is not
  // converted to a number, and its missing end. List positions in a location count from 0.
  const Case cases[] = {
      {R"({"failed_files": []})", {{R"(["results"])", "Field required"}}},
      {R"({"results": {"/a": {"sentences": [{"text": "ok", "start": 0, "end": 1}, {"text": "t", "start": "0"}]}}})",
       {{R"(["results","/a","sentences",1,"start"])", "Input should be a valid number"},
        {R"(["results","/a","sentences",1,"end"])", "Field required"}}},
      {R"({"results": {"/a": {}}})", {{R"(["results","/a","sentences"])", "Field required"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<TranscriptionTaskResult>(c.json), c.want) << c.json;
  EXPECT_EQ(failures_of<TranscriptionTaskResponse>(R"({"status": "success"})"),
            (std::vector<Failure>{{R"(["data"])", "Field required"}}));
  const auto reply = record::from_json_text<TranscriptionTaskResponse>(
      R"({"status": "success", "data": {"results": {"/a.wav": {"sentences": [{"text": "t", "start": 0, "end": 1}]}}}})");
  EXPECT_EQ(to_string(reply.data.results.at("/a.wav")), "[0.00s -> 1.00s] t");
}

}  // namespace
}  // namespace ai_service_common::models
