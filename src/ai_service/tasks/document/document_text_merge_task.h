// Turns a parsed document's titles, texts and tables into token-limited index contents of
// the generator DOCUMENT_TEXT: first every text segment (titles and texts merged under their
// titles up to the chunk size, through the embedding server), then every full table, then
// every sparse table, whatever their order in the document. Comments, notes, raw files and
// images contribute nothing; a document without text or tables makes no server call.
//
// A text content's highlight is a document highlight holding the list of the highlights of the
// blocks it covers; a table content's is a document highlight holding the table's own.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/document/document_merge_base_task.h"
#include "ai_service_common/models/document_blocks.h"

#include <string_view>
#include <variant>
#include <vector>

namespace ai_service::tasks::document {

class DocumentTextMergeTask : public DocumentMergeBaseTask {
 public:
  static constexpr std::string_view class_name = "DocumentTextMergeTask";
  static const tasks::TaskClass& task_class();

  // A list of tables of one kind.
  using TableBlocks = std::variant<std::vector<ai_service_common::models::FullTableBlock>,
                                   std::vector<ai_service_common::models::SparseTableBlock>>;

  explicit DocumentTextMergeTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

 protected:
  models::IndexContents _merge_document_info(const ai_service_common::models::IndexContentInfo& document_info) override;

  models::IndexContents _merge_text_blocks(const std::vector<ai_service_common::models::TextualBlockType>& blocks,
                                           bool is_merged) const;
  models::IndexContents _merge_table_blocks(const TableBlocks& blocks) const;
  // No blocks: empty contents, no segmenter and no server call. Otherwise a TextSegmenter of
  // the setting chunk_size, one content per segment.
  models::IndexContents _get_texts_index_contents(
      const std::vector<ai_service_common::models::TextualBlockType>& text_blocks, bool is_merged) const;
  // No blocks: empty contents. Otherwise the segmenter of the tables' kind, one content per
  // merged table.
  models::IndexContents _get_tables_index_contents(const TableBlocks& table_blocks) const;
};

}  // namespace ai_service::tasks::document
