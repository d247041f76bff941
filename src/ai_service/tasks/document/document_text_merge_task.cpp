/*
 * Turns the titles, texts and tables of a parsed document into document text contents. The merge
 * hook sorts the blocks into three groups, and each non-empty group goes through a segmenter that
 * decides how its blocks are cut or joined. Every resulting piece becomes one content with its
 * text, its embedding text and the highlight of its source. The text pieces come first, then full
 * tables, then sparse tables.
 */
#include "ai_service/tasks/document/document_text_merge_task.h"

#include "ai_service/utils/segmenter/table_segmenter/full_table_segmenter.h"
#include "ai_service/utils/segmenter/table_segmenter/sparse_table_segmenter.h"
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"
#include "ai_service_common/config/service_settings.h"

#include <fmt/format.h>

#include <type_traits>

namespace ai_service::tasks::document {

using ai_service_common::models::BlockInfo;
using ai_service_common::models::DocumentBlockType;
using ai_service_common::models::FullTableBlock;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::models::SparseTableBlock;
using ai_service_common::models::TextualBlockType;
namespace segmenter = ai_service::utils::segmenter;

namespace {

// The blocks of one kind out of the union (the list holds only that kind).
template <class Block>
std::vector<Block> blocks_of(const std::vector<BlockInfo>& blocks) {
  std::vector<Block> out;
  for (const BlockInfo& block : blocks) {
    // Blocks of another kind are skipped without an error, so a wrong filter at the caller would
    // show only as missing contents.
    if (const auto* b = std::get_if<Block>(&block)) out.push_back(*b);
  }
  return out;
}

// Shared by texts and tables, so both get the same generator type and the same form of highlight.
models::IndexContent document_text_content(std::string content, std::string embedding_content,
                                           ai_service_common::record::Json highlight) {
  models::IndexContent item;
  item.content = std::move(content);
  item.embedding_content = std::move(embedding_content);
  item.highlight_info = models::HighlightInfo::get_document_highlight_info(std::move(highlight));
  item.generator_type = models::GeneratorType::DOCUMENT_TEXT;
  return item;
}

}  // namespace

const tasks::TaskClass& DocumentTextMergeTask::task_class() {
  static const tasks::TaskClassOf<DocumentTextMergeTask, DocumentMergeTaskClass> cls(
      class_name, models::TaskType::DOCUMENT_TEXT_MERGE_TASK);
  return cls;
}

DocumentTextMergeTask::DocumentTextMergeTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeBaseTask(task_info, cls) {}

models::IndexContents DocumentTextMergeTask::_merge_document_info(const IndexContentInfo& document_info) {
  std::vector<TextualBlockType> text_blocks;
  // Titles and texts are filtered in one call, which keeps them in document order relative to each
  // other; two separate calls would part each title from the text that follows it.
  for (const BlockInfo& block : _filter_blocks(document_info, {DocumentBlockType::TEXT, DocumentBlockType::TITLE})) {
    if (const auto* title = std::get_if<ai_service_common::models::TitleBlock>(&block)) {
      text_blocks.emplace_back(*title);
    } else if (const auto* text = std::get_if<ai_service_common::models::TextBlock>(&block)) {
      text_blocks.emplace_back(*text);
    }
  }
  const auto full_tables = blocks_of<FullTableBlock>(_filter_blocks(document_info, {DocumentBlockType::FULL_TABLE}));
  const auto sparse_tables =
      blocks_of<SparseTableBlock>(_filter_blocks(document_info, {DocumentBlockType::SPARSE_TABLE}));

  // The groups are appended one after another, so a table between two paragraphs ends up after all
  // text. Its place in the document is kept only in its highlight.
  return models::IndexContents{}
      .merge(_merge_text_blocks(text_blocks, true))
      .merge(_merge_table_blocks(full_tables))
      .merge(_merge_table_blocks(sparse_tables));
}

models::IndexContents DocumentTextMergeTask::_merge_text_blocks(const std::vector<TextualBlockType>& blocks,
                                                                bool is_merged) const {
  return _get_texts_index_contents(blocks, is_merged);
}

models::IndexContents DocumentTextMergeTask::_merge_table_blocks(const TableBlocks& blocks) const {
  return _get_tables_index_contents(blocks);
}

models::IndexContents DocumentTextMergeTask::_get_texts_index_contents(const std::vector<TextualBlockType>& text_blocks,
                                                                       bool is_merged) const {
  models::IndexContents contents;
  // Returns before the settings are read or a segmenter is built.
  if (text_blocks.empty()) return contents;
  const segmenter::text_segmenter::TextSegmenter text_segmenter(
      ai_service_common::config::get_service_settings().chunk_size, false);
  for (const auto& merged : text_segmenter.segment(text_blocks, is_merged)) {
    // A piece can be made of several texts, so it carries a list of highlights.
    ai_service_common::record::Json highlights = ai_service_common::record::Json::array();
    for (const auto& highlight : merged.highlights) highlights.push_back(highlight);
    // Texts and embedding texts are joined separately, since they may differ. The texts "a" and
    // "b" become "a" and "b" on two lines of one content.
    contents.contents.push_back(document_text_content(fmt::format("{}", fmt::join(merged.texts, "\n")),
                                                      fmt::format("{}", fmt::join(merged.embedding_texts, "\n")),
                                                      std::move(highlights)));
  }
  return contents;
}

models::IndexContents DocumentTextMergeTask::_get_tables_index_contents(const TableBlocks& table_blocks) const {
  models::IndexContents contents;
  // One function serves both table kinds: the variant holds a list of either, and the lambda is
  // compiled once for each list type.
  std::visit(
      [&contents](const auto& blocks) {
        if (blocks.empty()) return;
        using Block = typename std::decay_t<decltype(blocks)>::value_type;
        const auto add = [&contents](const auto& merged_tables) {
          for (const auto& merged : merged_tables) {
            // The highlight is passed on as the segmenter gives it, without the list that is built
            // for texts above.
            contents.contents.push_back(
                document_text_content(merged.table_content, merged.table_embedding_content, merged.highlight));
          }
        };
        // Chosen at compile time, because each segmenter takes its own block type. The else branch
        // receives every other type, so a third kind of table in the variant would need its own
        // branch here.
        if constexpr (std::is_same_v<Block, FullTableBlock>) {
          add(segmenter::table_segmenter::FullTableSegmenter().segment(blocks));
        } else {
          add(segmenter::table_segmenter::SparseTableSegmenter().segment(blocks));
        }
      },
      table_blocks);
  return contents;
}

}  // namespace ai_service::tasks::document
