/*
 * Checks the segmenter against a fake embedding server whose scripted replies supply the token
 * counts and the pieces, so the numbers in each case alone decide where passages join, split or
 * are cut. Besides the passages, the tests compare the requests the fake recorded, which pins down
 * how often the server is asked and with which texts.
 */
#include "ai_service/tasks/transcription/transcript_segmenter.h"

#include "tests/support/embedding_server_sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::transcription {
namespace {

using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service_common::models::Sentence;
using Json = ai_service_common::record::Json;
using Sentences = std::vector<Sentence>;

// The two indexes are fixed fillers: the segmenter reads just the text and the token count of a
// piece.
Json piece(const std::string& text, std::int64_t tokens) {
  return {{"text", text}, {"start_index", 0}, {"end_index", 1}, {"token_count", tokens}};
}

TEST(TranscriptSegmenterTest, SentencesJoinWithinTheLimitAndTheSilenceGap) {
  struct Case {
    std::string name;
    Sentences transcript;
    std::vector<std::int64_t> counts;  // the server's count of each sentence
    std::optional<Json> pieces;        // the chunking reply for the one oversize sentence
    Sentences passages;
  };
  const Sentence a{"a", 0.0, 1.0}, b{"b", 2.0, 3.0}, c{"c", 4.0, 5.0};
  const Sentence long_one{"long", 1.5, 9.5};
  // The limit is 512 tokens and the gap 3.0 s throughout. In the first oversize case 10 + 600 =
  // 610 keeps the long sentence alone, and its pieces of 300 stay apart from the neighbours of 10
  // although 310 would fit, since cutting follows joining. In the second the chunker filters out
  // both pieces, of 768 and 900 tokens, so nothing of the sentence is left.
  const std::vector<Case> cases = {
      {"300 + 212 merge", {a, b}, {300, 212}, {}, {{"a\nb", 0.0, 3.0}}},
      {"300 + 213 do not", {a, b}, {300, 213}, {}, {a, b}},
      {"three of 200: the first two merge", {a, b, c}, {200, 200, 200}, {}, {{"a\nb", 0.0, 3.0}, c}},
      {"a pause of exactly 3.0 s merges", {a, {"b", 4.0, 5.0}}, {1, 1}, {}, {{"a\nb", 0.0, 5.0}}},
      {"a pause of 3.01 s splits", {a, {"b", 4.01, 5.0}}, {1, 1}, {}, {a, {"b", 4.01, 5.0}}},
      {"overlapping sentences stay in one block", {a, {"b", 0.5, 2.0}}, {1, 1}, {}, {{"a\nb", 0.0, 2.0}}},
      {"a 0-token sentence joins a full passage", {a, b}, {512, 0}, {}, {{"a\nb", 0.0, 3.0}}},
      {"an oversize sentence is cut and its neighbours stay apart",
       {a, long_one, c},
       {10, 600, 10},
       Json{{"text_chunks", {{piece("lo", 300), piece("ng", 300)}}}},
       {a, {"lo", 1.5, 9.5}, {"ng", 1.5, 9.5}, c}},
      {"an oversize sentence whose pieces are all dropped is lost",
       {a, long_one},
       {10, 600},
       Json{{"text_chunks", {{piece("lo", 768), piece("ng", 900)}}}},
       {a}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // A new fake for each case, so the request counts below cover that case alone.
    EmbeddingServerSandbox embedding;
    embedding.server().script("POST", "/token_length", {FakeReply::success({{"tokens_length", t.counts}})});
    if (t.pieces) embedding.server().script("POST", "/chunk_texts", {FakeReply::success(*t.pieces)});

    const TranscriptSegmenter segmenter(SILENCE_TIME_GAP, 512, embedding.environment());
    EXPECT_EQ(segmenter.segment_transcript(t.transcript), t.passages);

    // Every sentence is measured with its own line feed, all in one request.
    const auto measured = embedding.server().requests_to("/token_length");
    ASSERT_EQ(measured.size(), 1u);
    Json texts = Json::array();
    for (const auto& s : t.transcript) texts.push_back(s.text + "\n");
    EXPECT_EQ(measured[0].json()["texts"], texts);
    const auto cut = embedding.server().requests_to("/chunk_texts");
    // With no pieces scripted, no chunking request may be sent; the assertion also guards the
    // index below.
    ASSERT_EQ(cut.size(), t.pieces ? 1u : 0u);
    if (t.pieces) {
      EXPECT_EQ(cut[0].json()["texts"], Json::array({"long"}));
    }
  }
}

TEST(TranscriptSegmenterTest, AnEmptyTranscriptIsStillMeasuredOnce) {
  EmbeddingServerSandbox embedding;
  const TranscriptSegmenter segmenter(SILENCE_TIME_GAP, TOKEN_LENGTH_LIMIT_PER_CHUNK, embedding.environment());
  // The counting pass has no early return for an empty list, so a request with an empty array is
  // expected.
  EXPECT_TRUE(segmenter.segment_transcript({}).empty());
  const auto measured = embedding.server().requests_to("/token_length");
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].json()["texts"], Json::array());
}

TEST(TranscriptSegmenterTest, AChunkingReplyWithoutExactlyOneListIsAnError) {
  EmbeddingServerSandbox embedding;
  // 600 tokens exceed the limit of 512, which sends the sentence to the chunker and so reaches the
  // malformed reply.
  embedding.server().script("POST", "/token_length", {FakeReply::success({{"tokens_length", {600}}})});
  embedding.server().script("POST", "/chunk_texts", {FakeReply::success({{"text_chunks", Json::array()}})});
  const TranscriptSegmenter segmenter(SILENCE_TIME_GAP, 512, embedding.environment());
  EXPECT_THROW(segmenter.segment_transcript({{"long", 0.0, 1.0}}), std::runtime_error);
}

}  // namespace
}  // namespace ai_service::tasks::transcription
