/*
 * Tests the text segmenter step by step and then as a whole. The stripping, grouping and merging
 * tests call those steps directly on small hand-made chunks, with no server involved. The tests of
 * `segment` run against a fake embedding server whose token counts can be scripted, and they check
 * the recorded requests as well as the segments, because the number and order of requests are part
 * of the behaviour. The helpers at the top build blocks and chunks and reduce results to their
 * texts for comparison.
 */
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"

#include "tests/support/embedding_server_sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace ai_service::utils::segmenter::text_segmenter {
namespace {

using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service_common::models::CommentBlock;
using ai_service_common::models::NoteBlock;
using ai_service_common::models::TextBlock;
using ai_service_common::models::TitleBlock;
using Texts = std::vector<std::string>;

TitleBlock title(std::string text, Json highlight = nullptr) {
  TitleBlock block;
  block.text = std::move(text);
  block.highlight = std::move(highlight);
  return block;
}

TextBlock text(std::string text, Json highlight = nullptr, std::optional<DocumentMetadata> metadata = {}) {
  TextBlock block;
  block.text = std::move(text);
  block.highlight = std::move(highlight);
  block.metadata = metadata;
  return block;
}

// A chunk of one block of kind `type` counted `tokens`.
Chunk chunk(const std::string& text, std::int64_t tokens, DocumentBlockType type = DocumentBlockType::TEXT) {
  return Chunk{MergedBlock{{text}, {text}, {}, {}, {type}}, tokens};
}

std::vector<Texts> texts_of(const std::vector<Chunk>& chunks) {
  std::vector<Texts> out;
  for (const auto& c : chunks) out.push_back(c.block.texts);
  return out;
}

std::vector<Texts> texts_of(const std::vector<MergedBlock>& blocks) {
  std::vector<Texts> out;
  for (const auto& b : blocks) out.push_back(b.texts);
  return out;
}

// The counts are matched to blocks by position, so a test must give one for each block that is not
// blank, in source order.
void script_counts(EmbeddingServerSandbox& embedding, const Json& counts) {
  embedding.server().script("POST", "/token_length", {FakeReply::success({{"tokens_length", counts}})});
}

TEST(TextSegmenterTest, NoBlocksOrBlankBlocksGiveNothingWithoutARequest) {
  EmbeddingServerSandbox embedding;
  const TextSegmenter segmenter(512, false, embedding.environment());
  // The second input holds blocks that are blank only after stripping, including Unicode spaces
  // such as U+3000 and U+00A0.
  const std::vector<std::vector<TextualBlockType>> inputs = {
      {}, {text(""), title(" \t\n"), text("\u3000\u00a0")}};
  for (const auto& blocks : inputs) {
    EXPECT_TRUE(segmenter.segment(blocks, true).empty());
    EXPECT_TRUE(segmenter.segment(blocks, false, true).empty());
  }
  // Not even a resource is acquired when there is nothing to measure or cut.
  EXPECT_TRUE(embedding.server().requests().empty());
}

TEST(TextSegmenterTest, UnifiedBlocksAreStrippedAndCarryOnlyRealHighlightsAndMetadata) {
  const TextSegmenter segmenter;
  CommentBlock comment;
  comment.text = "\u2003note  a\n b\u3000";
  // An empty array, an empty object, null and the number 0 all count as no highlight; these blocks
  // cover each of them. The metadata beside this one must still come through.
  comment.highlight = Json::array();
  comment.metadata = DocumentMetadata{3};
  NoteBlock note;
  note.text = "n";
  note.highlight = 0;
  const std::vector<TextualBlockType> blocks = {title(" T ", {{"page", 1}}), text("x", Json::object()), comment,
                                                note, text("  ")};
  const auto unified = segmenter.convert_to_unified_blocks(blocks);
  ASSERT_EQ(unified.size(), 4u);
  // Both text lists start out with the same stripped text, and the missing metadata gives an empty
  // list, not an empty entry.
  EXPECT_EQ(unified[0], (MergedBlock{{"T"}, {"T"}, {Json{{"page", 1}}}, {}, {DocumentBlockType::TITLE}}));
  EXPECT_EQ(unified[1], (MergedBlock{{"x"}, {"x"}, {}, {}, {DocumentBlockType::TEXT}}));
  EXPECT_EQ(unified[2],
            (MergedBlock{{"note  a\n b"}, {"note  a\n b"}, {}, {DocumentMetadata{3}}, {DocumentBlockType::COMMENT}}));
  EXPECT_EQ(unified[3], (MergedBlock{{"n"}, {"n"}, {}, {}, {DocumentBlockType::NOTE}}));
  // The plain-text task maps offsets in the block text back with the trimmed start.
  EXPECT_EQ(block_text("\u2003note  a\n b\u3000"), "note  a\n b");
  // The em space and the plain space count as one character each, so the result is 2 and not their
  // byte length.
  EXPECT_EQ(block_text_start("\u2003 é"), 2);
}

TEST(TextSegmenterTest, TitleGroupsStartAtATitleThatFollowsOtherText) {
  const TextSegmenter segmenter;
  const auto T = DocumentBlockType::TITLE;
  struct Case {
    std::vector<Chunk> chunks;
    std::vector<Texts> groups;
  };
  // Each count is 1, far below the group limit, so only the title rule can split these lists. In
  // the first case "title 2" follows a title and stays, while "title 3" follows "A" and opens a
  // new group. A list that starts with plain text forms a group without a title.
  const std::vector<Case> cases = {
      {{chunk("title 1", 1, T), chunk("title 2", 1, T), chunk("A", 1), chunk("title 3", 1, T), chunk("B", 1)},
       {{"title 1", "title 2", "A"}, {"title 3", "B"}}},
      {{chunk("A", 1), chunk("title", 1, T), chunk("B", 1)}, {{"A"}, {"title", "B"}}},
      {{chunk("A", 1), chunk("B", 1), chunk("title", 1, T)}, {{"A", "B"}, {"title"}}},
      {{chunk("t1", 1, T), chunk("t2", 1, T)}, {{"t1", "t2"}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts_of(segmenter.group_chunk_by_title_block(c.chunks)), c.groups);
  }
}

TEST(TextSegmenterTest, MergesUpToTheirLimitsInclusive) {
  const TextSegmenter segmenter(512);
  struct Case {
    std::string name;
    std::function<std::vector<Chunk>(const std::vector<Chunk>&)> merge;
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> merged;
  };
  auto greedy = [&](const auto& c) { return segmenter.merge_chunk_by_approximate_token_length(c); };
  auto in_group = [&](const auto& c) { return segmenter.merge_group_chunk(c); };
  // A chunk over the limit stays whole and alone: in 10, 600, 10, 20 the first 10 cannot join 600,
  // nor can 600 join the next 10, and only 10 + 20 = 30 merge. In the long group case 60000 +
  // 40000 fills the limit exactly, 1 + 5 gives 6, and 200000 stands between 6 and 3. The last case
  // guards against a sum that wraps to a negative number and so looks small enough to merge.
  const std::vector<Case> cases = {
      {"greedy at the limit", greedy, {500, 12}, {512}},
      {"greedy one above", greedy, {500, 13}, {500, 13}},
      {"greedy around a long chunk", greedy, {10, 600, 10, 20}, {10, 600, 30}},
      {"group at the limit", in_group, {99999, 1}, {100000}},
      {"group one above", in_group, {99999, 2}, {99999, 2}},
      {"group filled left to right", in_group, {60000, 40000, 1, 5, 200000, 3}, {100000, 6, 200000, 3}},
      {"sums that would overflow never merge", in_group, {std::numeric_limits<std::int64_t>::max(), 1},
       {std::numeric_limits<std::int64_t>::max(), 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < c.counts.size(); ++i) chunks.push_back(chunk("t" + std::to_string(i), c.counts[i]));
    std::vector<std::int64_t> merged;
    std::size_t covered = 0;
    for (const auto& m : c.merge(chunks)) {
      merged.push_back(m.total_token_length);
      covered += m.block.texts.size();
    }
    EXPECT_EQ(merged, c.merged);
    // Each input chunk holds one text, so equal numbers show that merging neither lost nor
    // repeated any.
    EXPECT_EQ(covered, c.counts.size());
  }
}

TEST(TextSegmenterTest, MergeChunksJoinsEveryListInOrder) {
  const Chunk first{MergedBlock{{"a"}, {"a"}, {Json(1)}, {DocumentMetadata{1}}, {DocumentBlockType::TITLE}}, 3};
  const Chunk second{MergedBlock{{"b", "c"}, {"b", "c"}, {}, {DocumentMetadata{2}}, {DocumentBlockType::TEXT,
                                                                                      DocumentBlockType::NOTE}},
                     4};
  const auto merged = TextSegmenter::merge_chunks(first, second);
  EXPECT_EQ(merged.total_token_length, 7);
  // The three texts share one highlight and two metadata entries, so positions in those lists do
  // not match positions in `texts`.
  EXPECT_EQ(merged.block, (MergedBlock{{"a", "b", "c"},
                                       {"a", "b", "c"},
                                       {Json(1)},
                                       {DocumentMetadata{1}, DocumentMetadata{2}},
                                       {DocumentBlockType::TITLE, DocumentBlockType::TEXT, DocumentBlockType::NOTE}}));
  // The arguments must not change, since the merge works on a copy.
  EXPECT_EQ(first.block.texts, Texts{"a"});
}

TEST(TextSegmenterTest, MergedModeCountsOnceMergesAcrossTitlesAndCutsOnlyWhatIsTooLong) {
  EmbeddingServerSandbox embedding;
  // The limit of 10 applies to chunks only. Groups still merge up to their own far larger limit,
  // which is how "t3" and "C c" reach 1 + 10 = 11 and need cutting.
  const TextSegmenter segmenter(10, false, embedding.environment());
  // Groups [t1, A] (4) and [t2, B] (6) merge into one segment of 10; [t3, C] (11) is cut.
  script_counts(embedding, {1, 3, 2, 4, 1, 10});
  const std::vector<TextualBlockType> blocks = {title("t1", "h1"), text(" A "), title("t2"), text("B"),
                                                title("t3"),       text("C c")};
  const auto segments = segmenter.segment(blocks, true);
  // The cut segment comes back as its two source texts and not as one joined string, because in
  // document mode a piece takes over the whole texts its chunk covers.
  EXPECT_EQ(texts_of(segments), (std::vector<Texts>{{"t1", "A", "t2", "B"}, {"t3", "C c"}}));
  EXPECT_EQ(segments[0].highlights, std::vector<Json>{"h1"});
  // Each call to the server is wrapped in its own acquire and release. There is one cut only, as
  // the segment of exactly 10 is within the limit.
  EXPECT_EQ(embedding.paths(), (Texts{"/acquire_resource", "/token_length", "/release_resource", "/acquire_resource",
                                      "/chunk_texts", "/release_resource"}));
  // Texts are counted after stripping and each with a final newline, whereas the chunking request
  // below joins them with newlines and adds none at the end.
  EXPECT_EQ(embedding.server().requests_to("/token_length")[0].json()["texts"],
            Json({"t1\n", "A\n", "t2\n", "B\n", "t3\n", "C c\n"}));
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts")[0].json()["texts"], Json({"t3\nC c"}));
}

TEST(TextSegmenterTest, PlainModeCutsEveryBlockWithoutCounting) {
  // The fake server cuts after two words here, so three words give two pieces.
  EmbeddingServerSandbox embedding(2);
  const TextSegmenter segmenter(512, true, embedding.environment());
  const auto segments = segmenter.segment({text("  one two three  ")}, false, true);
  ASSERT_EQ(texts_of(segments), (std::vector<Texts>{{"one two"}, {"three"}}));
  // Offsets refer to the stripped text and the end is exclusive: "one two " takes 8 characters,
  // and 8 + 5 = 13. In the original text "three" starts at 10, which is 8 plus the 2 leading
  // spaces that `block_text_start` reports.
  EXPECT_EQ(segments[1].highlights, (std::vector<Json>{Json{{"start_index", 8}, {"end_index", 13}}}));
  EXPECT_TRUE(segments[1].metadatas.empty());
  EXPECT_TRUE(embedding.server().requests_to("/token_length").empty());
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts").size(), 1u);
}

}  // namespace
}  // namespace ai_service::utils::segmenter::text_segmenter
