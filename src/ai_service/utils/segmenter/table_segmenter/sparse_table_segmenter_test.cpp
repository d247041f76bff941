/*
 * Runs the table segmenter against a fake embedding server and checks how cells become one text,
 * which segments a table gives and when requests are sent. The `table` helper builds the input and
 * `contents_of` reduces the output to its texts, checking on the way what must hold for each
 * segment. The sandbox's request log then shows how often the chunker was asked, which the
 * segments alone would not reveal.
 */
#include "ai_service/utils/segmenter/table_segmenter/sparse_table_segmenter.h"

#include "tests/support/embedding_server_sandbox.h"

#include <gtest/gtest.h>

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using Texts = std::vector<std::string>;

SparseTableBlock table(std::string name, std::vector<std::string> cells, Json highlight = nullptr,
                       std::optional<DocumentMetadata> metadata = {}) {
  SparseTableBlock block;
  block.table_name = std::move(name);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Cells go two to a row: index 3 lands at (1, 1), index 4 at (2, 0).
    block.table_data.emplace_back(static_cast<std::int64_t>(i / 2), static_cast<std::int64_t>(i % 2), cells[i]);
  }
  block.highlight = std::move(highlight);
  block.metadata = metadata;
  return block;
}

Texts contents_of(const std::vector<SparseTableMergedBlock>& segments) {
  Texts out;
  for (const auto& s : segments) {
    EXPECT_EQ(s.table_content, s.table_embedding_content);
    EXPECT_TRUE(s.table_data.empty());
    out.push_back(s.table_content);
  }
  return out;
}

TEST(SparseTableSegmenterTest, CellTextKeepsNonNumericCellsInListOrder) {
  const auto cells = [](const Texts& texts) { return table("t", texts).table_data; };
  // A comma follows each kept cell, even the last, and commas inside a cell are not escaped.
  // "1,000" does not count as a number and stays, while "30" and the blank cell drop out.
  EXPECT_EQ(SparseTableSegmenter::convert_table_data_to_string(cells({"Name", "Age", "Alice", "30", " ", "1,000"})),
            "Name,Age,Alice,1,000,");
  EXPECT_EQ(SparseTableSegmenter::convert_table_data_to_string(cells({"1,000", "30", "Alice", "Name"})),
            "1,000,Alice,Name,");
  // Outer white space stays in a kept cell but is ignored when testing for a number, so 7 between
  // two Unicode spaces is still dropped.
  EXPECT_EQ(SparseTableSegmenter::convert_table_data_to_string(cells({" Alice ", "\u00a07\u3000"})), " Alice ,");
  EXPECT_EQ(SparseTableSegmenter::convert_table_data_to_string(cells({"1", "", "2.5"})), "");
}

TEST(SparseTableSegmenterTest, UnderQuorvaEachTableGivesItsNameThenItsChunks) {
  EmbeddingServerSandbox embedding(1);  // the fake cuts one word per chunk
  const SparseTableSegmenter segmenter(embedding.environment());
  const auto segments = segmenter.segment({table("A", {"Name", "12", "Alice Smith"}, Json{{"sheet", 1}}),
                                           table("B", {"x"}, nullptr, DocumentMetadata{4})});
  // Table A's text is "Name,Alice Smith," because 12 is dropped; cut at its one space, it gives
  // two chunks after the name.
  EXPECT_EQ(contents_of(segments), (Texts{"A", "Name,Alice", "Smith,", "B", "x,"}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segments[i].table_name, "A");
    EXPECT_EQ(segments[i].highlight, Json::array({Json{{"sheet", 1}}}));
    EXPECT_TRUE(segments[i].metadata.empty());
  }
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(segments[i].highlight, Json::array());
    EXPECT_EQ(segments[i].metadata, std::vector<DocumentMetadata>{DocumentMetadata{4}});
  }
  const auto calls = embedding.server().requests_to("/chunk_texts");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].json()["texts"], Json({"Name,Alice Smith,"}));
  EXPECT_EQ(calls[1].json()["texts"], Json({"x,"}));
}

TEST(SparseTableSegmenterTest, ATableWithoutWordsGivesItsNameOnlyAndNoRequest) {
  EmbeddingServerSandbox embedding;
  const SparseTableSegmenter segmenter(embedding.environment());
  const auto segments = segmenter.segment({table("figures", {"1", "2.5", " ", ""}), table("", {}),
                                           table("words", {"w"})});
  // A table with neither name nor cells still gives one segment, with empty content.
  EXPECT_EQ(contents_of(segments), (Texts{"figures", "", "words", "w,"}));
  EXPECT_EQ(segments[1].table_name, "");
  EXPECT_EQ(embedding.server().requests_to("/chunk_texts").size(), 1u);
}

TEST(SparseTableSegmenterTest, OtherFrontendsIndexTheNameAlone) {
  for (const char* frontend : {"Tessel", "Rovozo", "Ondrel"}) {
    SCOPED_TRACE(frontend);
    EmbeddingServerSandbox embedding;
    embedding.settings().set_env("SERVICE_FRONTEND", frontend);
    const SparseTableSegmenter segmenter(embedding.environment());
    const auto segments =
        segmenter.segment({table("A", {"Name", "Alice"}, Json::object()), table("B", {}, Json::array())});
    EXPECT_EQ(contents_of(segments), (Texts{"A", "B"}));
    // An empty object counts as no highlight, so it is not wrapped in the array.
    EXPECT_EQ(segments[0].highlight, Json::array());
    EXPECT_TRUE(embedding.server().requests().empty());
  }
}

TEST(SparseTableSegmenterTest, NoBlocksReadNoSettingsAndAChunkerFailureFailsTheList) {
  EmbeddingServerSandbox embedding;
  embedding.settings().set_env("SERVICE_FRONTEND", "Elsewhere");
  const SparseTableSegmenter segmenter(embedding.environment());
  // The frontend set above makes a call with blocks throw, so this empty result shows that an
  // empty list returns before the setting matters.
  EXPECT_TRUE(segmenter.segment({}).empty());
  EXPECT_THROW(segmenter.segment({table("A", {"x"})}), std::exception);

  // Clears the bad frontend so that the next exception comes from the chunker's error reply and
  // not from the setting.
  embedding.settings().unset_env("SERVICE_FRONTEND");
  embedding.server().set_default("POST", "/chunk_texts", FakeReply::error_envelope(500, "down", 1004));
  EXPECT_THROW(segmenter.segment({table("A", {"x"})}), std::exception);
  // The resource is released even though the chunking request failed.
  EXPECT_EQ(embedding.server().requests_to("/release_resource").size(), 1u);
}

}  // namespace
}  // namespace ai_service::utils::segmenter::table_segmenter
