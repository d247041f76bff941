// Turns the full tables of a parsed document (rows of cell texts, the first row the header)
// into one segment each: the whole table as a markdown table (the content) and its
// non-numeric first-row and first-column cells (the text to embed). No server is called and
// nothing is measured or cut.
//
// Every table needs at least one row and every row at least one cell: otherwise
// std::out_of_range naming the table's position ends `segment` for the whole list.
//
// Thread safety: stateless. Ownership: returned lists and records are new.
#pragma once

#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service::utils::segmenter::table_segmenter {

using ai_service_common::models::DocumentMetadata;
using ai_service_common::models::FullTableBlock;
using Json = ai_service_common::record::Json;
using TableRows = std::vector<std::vector<std::string>>;

struct FullTableMergedBlock {
  static constexpr std::string_view record_name = "FullTableMergedBlock";
  TableRows table_data;                    // required when read; the first row is the header
  Json highlight = Json::array();          // a list: the block's highlight alone, or empty
  std::vector<DocumentMetadata> metadata;  // the block's metadata alone, or empty
  std::string table_embedding_content;
  std::string table_content;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("table_data", self.table_data, ai_service_common::record::Required{});
    v("highlight", self.highlight);
    v("metadata", self.metadata);
    v("table_embedding_content", self.table_embedding_content);
    v("table_content", self.table_content);
  }
  bool operator==(const FullTableMergedBlock&) const = default;
};

class FullTableSegmenter {
 public:
  // One segment per block, in order, both contents filled.
  std::vector<FullTableMergedBlock> segment(const std::vector<FullTableBlock>& blocks) const;

  // One segment per block: its rows, highlight and metadata; both contents empty.
  static std::vector<FullTableMergedBlock> convert_to_unified_blocks(const std::vector<FullTableBlock>& blocks);
  // Fills table_content (markdown) and then table_embedding_content of every segment.
  // Throws std::out_of_range "Full table <n> of <count>: ..." for a table without rows or
  // with a row without cells.
  static std::vector<FullTableMergedBlock>& update_table_contents(std::vector<FullTableMergedBlock>& unified_blocks);
  // First-row text, "\n", first-column text.
  static std::string get_embedding_content(const TableRows& table_data);
  // The first cell of every row, header included, that is non-numeric, joined by ", ".
  static std::string get_table_first_column_data(const TableRows& table_data);
  // The header cells that are non-numeric, joined by ", ".
  static std::string get_table_first_row_data(const TableRows& table_data);
  // "| a | b |" header (an exactly empty header cell written as `empty_replacement`), a
  // "| --- | --- |" line, one line per further row with its cells unchanged, joined by "\n".
  static std::string convert_table_data_to_markdown(const TableRows& table_data,
                                                    std::string_view empty_replacement = "N/A");
};

}  // namespace ai_service::utils::segmenter::table_segmenter
