/*
 * These tests pass small tables through segment() and compare the resulting strings and lists
 * exactly. They cover the two texts made from the cells, the order of the segments with the
 * highlight and metadata they carry, and the error that ends the whole list.
 */
#include "ai_service/utils/segmenter/table_segmenter/full_table_segmenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

using ::testing::HasSubstr;

// The defaults stand for a block with neither highlight nor metadata, so a case names only what it
// tests.
FullTableBlock table(TableRows rows, Json highlight = nullptr, std::optional<DocumentMetadata> metadata = {}) {
  FullTableBlock block;
  block.table_data = std::move(rows);
  block.highlight = std::move(highlight);
  block.metadata = metadata;
  return block;
}

TEST(FullTableSegmenterTest, TablesBecomeMarkdownAndTheirFirstRowAndColumn) {
  struct Case {
    TableRows rows;
    std::string content;
    std::string embedding;
  };
  // An empty header cell becomes "N/A" in the markdown, while an empty cell in a later row stays
  // empty. The cell of two spaces is not exactly empty, so the markdown keeps it, but it is blank
  // and drops out of the embedding text. Where no cell holds words, only the "\n" between the two
  // parts is left.
  const std::vector<Case> cases = {
      {{{"Name", "", "Age"}, {"Bob", "", "30"}},
       "| Name | N/A | Age |\n| --- | --- | --- |\n| Bob |  | 30 |",
       "Name, Age\nName, Bob"},
      {{{"Total", "12"}}, "| Total | 12 |\n| --- | --- |", "Total\nTotal"},
      {{{"City"}, {"Paris"}, {"75"}}, "| City |\n| --- |\n| Paris |\n| 75 |", "City\nCity, Paris"},
      {{{"1", "2"}, {"3", "4"}}, "| 1 | 2 |\n| --- | --- |\n| 3 | 4 |", "\n"},
      {{{"a", "b", "c"}, {"d"}, {"e", "f", "g", "h"}},
       "| a | b | c |\n| --- | --- | --- |\n| d |\n| e | f | g | h |",
       "a, b, c\na, d, e"},
      {{{"  "}}, "|    |\n| --- |", "\n"},
      {{{" x|y ", "a\nb"}}, "|  x|y  | a\nb |\n| --- | --- |", " x|y , a\nb\n x|y "},
  };
  for (const auto& c : cases) {
    const auto segments = FullTableSegmenter().segment({table(c.rows)});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].table_content, c.content);
    EXPECT_EQ(segments[0].table_embedding_content, c.embedding);
    // The rows must come back as given, which shows that "N/A" is never written into table_data.
    EXPECT_EQ(segments[0].table_data, c.rows);
  }
}

TEST(FullTableSegmenterTest, SegmentsFollowTheBlocksWithTheirHighlightAndMetadata) {
  EXPECT_TRUE(FullTableSegmenter().segment({}).empty());
  // A null highlight is not the only one to count as absent: false and an empty object also give
  // an empty list, whereas "h" is wrapped into a list of one.
  const auto segments = FullTableSegmenter().segment(
      {table({{"x"}}, "h", DocumentMetadata{2}), table({{"y"}}, false), table({{"z"}}, Json::object())});
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].highlight, Json::array({"h"}));
  EXPECT_EQ(segments[0].metadata, std::vector<DocumentMetadata>{DocumentMetadata{2}});
  EXPECT_EQ(segments[1].table_content, "| y |\n| --- |");
  EXPECT_EQ(segments[1].highlight, Json::array());
  EXPECT_EQ(segments[2].highlight, Json::array());
  EXPECT_TRUE(segments[2].metadata.empty());
}

TEST(FullTableSegmenterTest, ATableWithoutRowsOrWithAnEmptyRowFailsTheList) {
  const std::vector<std::pair<TableRows, std::string>> cases = {
      {{}, "Full table 2 of 2: the table has no rows"},
      {{{}}, "Full table 2 of 2: row 1 of the table has no cells"},
      {{{"h"}, {}}, "Full table 2 of 2: row 2 of the table has no cells"},
  };
  for (const auto& [rows, message] : cases) {
    try {
      // A valid table goes first, so the expected "2 of 2" proves that positions count from 1 and
      // that one bad table fails the valid one with it.
      FullTableSegmenter().segment({table({{"fine"}}), table(rows)});
      // This line is reached only if segment() returned normally; it records the failure and lets
      // the remaining cases run.
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace ai_service::utils::segmenter::table_segmenter
