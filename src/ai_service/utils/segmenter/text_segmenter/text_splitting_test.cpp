/*
 * Checks how merged blocks are cut into pieces and how each piece is traced back to the source
 * texts, highlights, metadata and block types it covers. A fake embedding server takes the place
 * of the real one: a test scripts the reply to POST /chunk_texts or lets the fake cut the text
 * itself, runs a segmenter bound to the sandbox's environment, and compares the pieces. A reply
 * has to be scripted before the call that uses it. Scripted offsets need not fit the text, which
 * is how negative and reversed ranges are reached.
 */
#include "ai_service/utils/segmenter/text_segmenter/offset_map.h"
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"

#include "tests/support/embedding_server_sandbox.h"

#include <gtest/gtest.h>

namespace ai_service::utils::segmenter::text_segmenter {
namespace {

using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service_common::models::TextBlock;
using Texts = std::vector<std::string>;
using Types = std::vector<DocumentBlockType>;
using Metadatas = std::vector<DocumentMetadata>;
using Highlights = std::vector<Json>;
const auto TITLE = DocumentBlockType::TITLE;
const auto TEXT = DocumentBlockType::TEXT;
const auto NOTE = DocumentBlockType::NOTE;

// One chunk in the form of the server's reply. Offsets count characters of the joined text and the
// end is exclusive: "bbbb\nccccc" at 6 has 10 characters and ends at 16.
Json chunk(const std::string& text, std::int64_t start, std::int64_t end, std::int64_t tokens = 1) {
  return {{"text", text}, {"start_index", start}, {"end_index", end}, {"token_count", tokens}};
}

// The reply holds one list of chunks for each text sent. split_block sends a single joined text,
// hence the single outer element around `chunks`.
void script_chunks(EmbeddingServerSandbox& embedding, std::vector<Json> chunks) {
  embedding.server().script("POST", "/chunk_texts",
                            {FakeReply::success({{"text_chunks", Json::array({Json(chunks)})}})});
}

// Three source texts of 5, 4 and 5 characters: joined "aaaaa\nbbbb\nccccc", offsets 0, 6, 11.
MergedBlock three_texts() {
  // The lists line up by position, so an index found from an offset picks the text, highlight,
  // metadata and type that belong together.
  return MergedBlock{{"aaaaa", "bbbb", "ccccc"},
                     {"aaaaa", "bbbb", "ccccc"},
                     {"h0", "h1", "h2"},
                     {DocumentMetadata{1}, DocumentMetadata{2}, DocumentMetadata{3}},
                     {TITLE, TEXT, NOTE}};
}

TEST(TextSplittingTest, FindOriginalIndexMapsOffsetsOntoTheTextsTheyFallIn) {
  // Each entry is where a text starts in the joined string: 5 letters and a newline put the second
  // at 6, 4 letters and a newline put the third at 6 + 5 = 11.
  EXPECT_EQ(build_index_map({"aaaaa\n", "bbbb\n", "ccccc"}), (std::vector<std::int64_t>{0, 6, 11}));
  // Counted in characters: "é" and the newline make 2, although they take 3 bytes in UTF-8.
  EXPECT_EQ(build_index_map({"é\n", "😀"}), (std::vector<std::int64_t>{0, 2}));
  EXPECT_TRUE(build_index_map({}).empty());
  const std::vector<std::int64_t> offsets = {0, 6, 11};
  // An offset belongs to the last text that starts at or before it: 5 is the newline closing the
  // first text, 6 opens the second. Offsets below the first start give 0, and those past the end
  // give the last text.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {-3, 0}, {0, 0}, {5, 0}, {6, 1}, {10, 1}, {11, 2}, {16, 2}, {99, 2}};
  for (const auto& [offset, index] : cases) EXPECT_EQ(find_original_index(offsets, offset), index) << offset;
  EXPECT_EQ(find_original_index({}, 4), 0);
}

TEST(TextSplittingTest, DocumentModeWorkedExampleKeepsTheTouchedSourceTexts) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(512, false, embedding.environment());
  // Pieces follow the order of the reply, not of the text. The second chunk has 11 characters and
  // covers texts that join to 16, so 3 x 11 = 33 >= 2 x 16 = 32 just keeps the source texts.
  script_chunks(embedding, {chunk("bbbb\nccccc", 6, 16), chunk("aaaaa\nbbbb\n", 0, 11)});
  const auto pieces = segmenter.split_block(three_texts(), false);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (MergedBlock{{"bbbb", "ccccc"},
                                    {"bbbb\nccccc"},
                                    {"h1", "h2"},
                                    {DocumentMetadata{2}, DocumentMetadata{3}},
                                    {TEXT, NOTE}}));
  // The chunk ends where the third text starts: that text counts as covered.
  EXPECT_EQ(pieces[1], (MergedBlock{{"aaaaa", "bbbb", "ccccc"},
                                    {"aaaaa\nbbbb\n"},
                                    {"h0", "h1", "h2"},
                                    three_texts().metadatas,
                                    {TITLE, TEXT, NOTE}}));
  // The newline goes between texts only; one after the last would shift no offset but would change
  // what is sent.
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts")[0].json()["texts"], Json({"aaaaa\nbbbb\nccccc"}));
}

TEST(TextSplittingTest, SourceTextsAreKeptWhileAtMostOneAndAHalfTimesTheChunk) {
  const std::string source(1000, 'x');
  const MergedBlock block{{source}, {source}, {}, {}, {TEXT}};
  struct Case {
    std::size_t chunk_length;
    bool whole;
  };
  // The lengths close in on the limit from both sides: 3 x 666 = 1998 is below 2 x 1000, 3 x 667 =
  // 2001 is above it.
  for (const auto& c : std::vector<Case>{{400, false}, {666, false}, {667, true}, {700, true}, {1000, true}}) {
    SCOPED_TRACE(c.chunk_length);
    EmbeddingServerSandbox embedding;
    const TextSegmenter segmenter(512, false, embedding.environment());
    const std::string piece(c.chunk_length, 'x');
    script_chunks(embedding, {chunk(piece, 0, static_cast<std::int64_t>(c.chunk_length))});
    const auto pieces = segmenter.split_block(block, false);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].texts, Texts{c.whole ? source : piece});
    // The embedding text is the chunk itself, whichever way the choice for `texts` went.
    EXPECT_EQ(pieces[0].embedding_texts, Texts{piece});
  }
}

TEST(TextSplittingTest, OffsetsCountCharactersNotBytes) {
  EmbeddingServerSandbox embedding(1);  // the fake cuts one word per chunk
  const TextSegmenter segmenter(512, false, embedding.environment());
  const MergedBlock block{{"héllo", "😀 wörld"}, {"héllo", "😀 wörld"}, {"h0", "h1"}, {}, {TITLE, TEXT}};
  const auto pieces = segmenter.split_block(block, false);
  // In characters the words of "héllo\n😀 wörld" stand at 0-5, 6-7 and 8-13. In bytes the emoji
  // would start at 7, since "é" takes two.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].texts, Texts{"héllo"});
  EXPECT_EQ(pieces[1].texts, Texts{"😀"});  // 1.5 x 1 character falls short of "😀 wörld"
  EXPECT_EQ(pieces[1].highlights, Highlights{"h1"});
  // "wörld" has 5 characters and its source text 7: 3 x 5 = 15 >= 2 x 7 = 14, so the whole text is
  // kept.
  EXPECT_EQ(pieces[2].texts, Texts{"😀 wörld"});
  EXPECT_EQ(pieces[2].block_types, Types{TEXT});

  // With updating on, the block's own highlights give way to each chunk's offsets in the joined
  // text.
  const auto updated = segmenter.split_block(block, true);
  ASSERT_EQ(updated.size(), 3u);
  EXPECT_EQ(updated[1].highlights, (Highlights{Json{{"start_index", 6}, {"end_index", 7}}}));
  EXPECT_EQ(updated[2].highlights, (Highlights{Json{{"start_index", 8}, {"end_index", 13}}}));
}

TEST(TextSplittingTest, PiecesTakeOnlyWhatStandsAtTheirPositions) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(512, false, embedding.environment());
  // One highlight and one metadata for three texts: they no longer line up with the texts.
  MergedBlock block = three_texts();
  block.highlights = {"only"};
  block.metadatas = {DocumentMetadata{9}};
  script_chunks(embedding, {chunk("bbbb\nccccc", 6, 16), chunk("aaaaa", 0, 5), chunk("odd", -4, 3),
                            chunk("backwards", 11, 0)});
  const auto pieces = segmenter.split_block(block, false);
  ASSERT_EQ(pieces.size(), 4u);
  // The chunk covers positions 1 to 2, past the end of a list of one, so the slice is empty rather
  // than falling back to the entry at 0.
  EXPECT_TRUE(pieces[0].highlights.empty());
  EXPECT_TRUE(pieces[0].metadatas.empty());
  EXPECT_EQ(pieces[1].highlights, Highlights{"only"});
  EXPECT_EQ(pieces[1].metadatas, Metadatas{DocumentMetadata{9}});
  // A negative offset maps to the first text.
  EXPECT_EQ(pieces[2].block_types, Types{TITLE});
  EXPECT_EQ(pieces[2].metadatas, Metadatas{DocumentMetadata{9}});
  // A start after the end covers nothing; the piece keeps the chunk's own text.
  EXPECT_EQ(pieces[3], (MergedBlock{{"backwards"}, {"backwards"}, {}, {}, {}}));
}

TEST(TextSplittingTest, PlainTextModeStoresTheChunkText) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(512, true, embedding.environment());
  script_chunks(embedding, {chunk("aaaaa\nbbbb\nccccc", 0, 16)});
  // Document mode would return the three source texts here, as they join to the chunk's length;
  // plain text mode returns before that comparison.
  EXPECT_EQ(segmenter.split_block(three_texts(), false)[0].texts, Texts{"aaaaa\nbbbb\nccccc"});
}

TEST(TextSplittingTest, OnlySegmentsOverTheLimitAreCut) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(10, false, embedding.environment());
  const MergedBlock whole{{"a b"}, {"a b"}, {"kept"}, {}, {TEXT}};
  // A count equal to the limit is not over it: the block passes through whole, and its highlight
  // stays although updating is on.
  EXPECT_EQ(segmenter.split_blocks_by_token_length({Chunk{whole, 10}}, true), std::vector<MergedBlock>{whole});
  EXPECT_TRUE(embedding.server().requests().empty());

  // 11 is over the limit, so this block is cut and its highlight becomes the range 0-3 of "a b";
  // the block with 1 token is copied as it is.
  const auto cut = segmenter.split_blocks_by_token_length({Chunk{whole, 11}, Chunk{whole, 1}}, true);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].highlights, (Highlights{Json{{"start_index", 0}, {"end_index", 3}}}));
  EXPECT_EQ(cut[1], whole);
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts").size(), 1u);
  EXPECT_TRUE(segmenter.split_blocks_by_token_length({}, false).empty());
  EXPECT_TRUE(segmenter.split_blocks({}, false).empty());
  EXPECT_TRUE(segmenter.split_block(MergedBlock{}, false).empty());
  // Still the one request from above: empty input returns before the server is asked.
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts").size(), 1u);
}

TEST(TextSplittingTest, ABlockWithoutKeptChunksDisappearsAndAWrongReplyFails) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(512, false, embedding.environment());
  // The chunk with 768 tokens is filtered out, which leaves the block without pieces; no empty
  // piece takes its place.
  script_chunks(embedding, {chunk("aaaaa", 0, 5, 768)});
  EXPECT_TRUE(segmenter.split_blocks({three_texts()}, false).empty());

  // Two chunk lists answer a single block, so the reply cannot be matched to what was sent and the
  // call throws, even though both lists are empty.
  embedding.server().script("POST", "/chunk_texts",
                            {FakeReply::success({{"text_chunks", Json::array({Json::array(), Json::array()})}})});
  TextBlock block;
  block.text = "some text";
  EXPECT_THROW(segmenter.segment({block}, false), std::runtime_error);
}

}  // namespace
}  // namespace ai_service::utils::segmenter::text_segmenter
