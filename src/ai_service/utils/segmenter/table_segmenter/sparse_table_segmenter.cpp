/*
 * segment() gives every table one segment holding its name and, under one frontend setting,
 * further segments cut from its cell texts by the chunker. All segments of a table carry the same
 * highlight, metadata and name, and follow each other in the result before the next table starts.
 * The cells themselves are used only to build the chunker's input and are left out of the result.
 */
#include "ai_service/utils/segmenter/table_segmenter/sparse_table_segmenter.h"

#include "ai_service/utils/chunker/chunker.h"
#include "ai_service/utils/segmenter/table_segmenter/numeric_content.h"
#include "ai_service_common/config/service_settings.h"

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

// A segment of `table` with both contents `content` and no cells.
SparseTableMergedBlock segment_of(const SparseTableMergedBlock& table, std::string content) {
  return SparseTableMergedBlock{{}, table.highlight, table.metadata, table.table_name, content, content};
}

}  // namespace

std::vector<SparseTableMergedBlock> SparseTableSegmenter::segment(const std::vector<SparseTableBlock>& blocks) const {
  if (blocks.empty()) return {};
  // The setting is read once per call, so all tables of a list are treated alike.
  const bool chunk_cells = ai_service_common::config::get_service_settings().service_frontend ==
                           ai_service_common::config::ServiceFrontend::QUORVA;
  std::vector<SparseTableMergedBlock> segments;
  for (const auto& table : convert_to_unified_blocks(blocks)) {
    // The name segment is added before the cells are looked at, so a table without words is still
    // represented.
    segments.push_back(segment_of(table, get_embedding_content(table.table_name)));
    if (!chunk_cells) continue;
    const std::string cell_text = convert_table_data_to_string(table.table_data);
    // The chunker refuses an empty text: a table without words has nothing more to index.
    if (cell_text.empty()) continue;
    // An exception from this call discards the segments already collected, including those of
    // earlier tables.
    for (const auto& chunk : chunker::chunk_and_filter_text(cell_text, environment_)) {
      segments.push_back(segment_of(table, chunk.text));
    }
  }
  return segments;
}

std::vector<SparseTableMergedBlock> SparseTableSegmenter::convert_to_unified_blocks(
    const std::vector<SparseTableBlock>& blocks) {
  std::vector<SparseTableMergedBlock> unified;
  unified.reserve(blocks.size());
  for (const auto& block : blocks) {
    unified.push_back(SparseTableMergedBlock{block.table_data, Json(block.highlight_list()), block.metadata_list(),
                                             block.table_name, "", ""});
  }
  return unified;
}

std::string SparseTableSegmenter::convert_table_data_to_string(const std::vector<SparseTableCell>& table_data) {
  std::string text;
  for (const auto& cell : table_data) {
    const std::string& cell_text = std::get<2>(cell);
    // The cells "Paris", "75" and "Rome" give "Paris,Rome,": the last comma stays. With numbers
    // and blanks alone the text remains empty, which segment() tests before it calls the chunker.
    if (is_non_numeric_content(cell_text)) text += cell_text + ",";
  }
  return text;
}

}  // namespace ai_service::utils::segmenter::table_segmenter
