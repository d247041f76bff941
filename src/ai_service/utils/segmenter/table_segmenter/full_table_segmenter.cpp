/*
 * segment() works in two passes: it first copies each block into a record with empty contents,
 * then fills the markdown and the embedding text of those records in place. The functions that
 * read cells are static and can be called alone, so each checks the table's shape itself before
 * touching a first row or first cell. Only the embedding text filters out numbers and blanks; the
 * markdown keeps every cell.
 */
#include "ai_service/utils/segmenter/table_segmenter/full_table_segmenter.h"

#include "ai_service/utils/segmenter/table_segmenter/numeric_content.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

// Every step reads the first row or the first cell of each row.
void require_cells(const TableRows& table_data) {
  // Calling front() on an empty vector is undefined behaviour, so this check must come before any
  // such call; it turns the case into an exception that the caller can report.
  if (table_data.empty()) throw std::out_of_range("the table has no rows");
  for (std::size_t i = 0; i < table_data.size(); ++i) {
    if (table_data[i].empty()) throw std::out_of_range(fmt::format("row {} of the table has no cells", i + 1));
  }
}

// "| " + cells joined by " | " + " |".
std::string markdown_line(const std::vector<std::string>& cells) {
  return fmt::format("| {} |", fmt::join(cells, " | "));
}

std::string join_non_numeric(const std::vector<std::string>& cells) {
  // The views point into the strings of `cells`, which outlive the join below, so no cell text is
  // copied.
  std::vector<std::string_view> kept;
  for (const auto& cell : cells) {
    if (is_non_numeric_content(cell)) kept.push_back(cell);
  }
  return fmt::format("{}", fmt::join(kept, ", "));
}

}  // namespace

std::vector<FullTableMergedBlock> FullTableSegmenter::segment(const std::vector<FullTableBlock>& blocks) const {
  auto unified_blocks = convert_to_unified_blocks(blocks);
  update_table_contents(unified_blocks);
  return unified_blocks;
}

std::vector<FullTableMergedBlock> FullTableSegmenter::convert_to_unified_blocks(
    const std::vector<FullTableBlock>& blocks) {
  std::vector<FullTableMergedBlock> unified;
  unified.reserve(blocks.size());
  for (const auto& block : blocks) {
    // The two empty strings are the embedding text and the markdown, in the order of the record's
    // fields; update_table_contents overwrites both.
    unified.push_back(
        FullTableMergedBlock{block.table_data, Json(block.highlight_list()), block.metadata_list(), "", ""});
  }
  return unified;
}

std::vector<FullTableMergedBlock>& FullTableSegmenter::update_table_contents(
    std::vector<FullTableMergedBlock>& unified_blocks) {
  for (std::size_t i = 0; i < unified_blocks.size(); ++i) {
    auto& block = unified_blocks[i];
    // The helpers know only the row, so the table's position is added here: an empty first row in
    // the second of three tables gives "Full table 2 of 3: row 1 of the table has no cells".
    // Records before the failing one are already filled by then.
    try {
      block.table_content = convert_table_data_to_markdown(block.table_data);
      block.table_embedding_content = get_embedding_content(block.table_data);
    } catch (const std::out_of_range& e) {
      throw std::out_of_range(fmt::format("Full table {} of {}: {}", i + 1, unified_blocks.size(), e.what()));
    }
  }
  return unified_blocks;
}

std::string FullTableSegmenter::get_embedding_content(const TableRows& table_data) {
  // The top left cell belongs to both parts: {{"City", "Year"}, {"Paris", "2020"}} gives "City,
  // Year\nCity, Paris". A table of numbers alone gives "\n", not an empty string.
  return get_table_first_row_data(table_data) + "\n" + get_table_first_column_data(table_data);
}

std::string FullTableSegmenter::get_table_first_column_data(const TableRows& table_data) {
  require_cells(table_data);
  std::vector<std::string> first_cells;
  first_cells.reserve(table_data.size());
  for (const auto& row : table_data) first_cells.push_back(row.front());
  return join_non_numeric(first_cells);
}

std::string FullTableSegmenter::get_table_first_row_data(const TableRows& table_data) {
  require_cells(table_data);
  return join_non_numeric(table_data.front());
}

std::string FullTableSegmenter::convert_table_data_to_markdown(const TableRows& table_data,
                                                               std::string_view empty_replacement) {
  require_cells(table_data);
  // The header is copied so that the replacement text reaches the markdown only and table_data
  // keeps its empty cells.
  std::vector<std::string> header = table_data.front();
  for (auto& cell : header) {
    // Only a cell of length zero is replaced; one made of spaces stays as it is.
    if (cell.empty()) cell = empty_replacement;
  }
  std::vector<std::string> lines{markdown_line(header), markdown_line(std::vector<std::string>(header.size(), "---"))};
  // Rows are not fitted to the header's width: under a header of three cells, the row {"d"} is
  // written as "| d |". A table with a header alone ends after the "---" line.
  for (std::size_t i = 1; i < table_data.size(); ++i) lines.push_back(markdown_line(table_data[i]));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace ai_service::utils::segmenter::table_segmenter
