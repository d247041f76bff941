// The cutting steps of TextSegmenter: segments cut by the embedding server and each chunk
// mapped back onto the source texts, highlights, metadata and block kinds it covers.
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"

#include "ai_service/utils/chunker/chunker.h"
#include "ai_service/utils/segmenter/text_segmenter/offset_map.h"
#include "ai_service_common/utils/unicode_text.h"

#include <algorithm>
#include <string>

namespace ai_service::utils::segmenter::text_segmenter {
namespace {

using ai_service_common::utils::code_point_length;

// The elements of `list` at positions first..last inclusive, clamped to the list: nothing
// past its end, nothing when first > last.
template <class T>
std::vector<T> slice_inclusive(const std::vector<T>& list, std::int64_t first, std::int64_t last) {
  const auto size = static_cast<std::int64_t>(list.size());
  const std::int64_t begin = std::clamp<std::int64_t>(first, 0, size);
  const std::int64_t end = std::clamp<std::int64_t>(last + 1, 0, size);
  if (begin >= end) return {};
  return std::vector<T>(list.begin() + begin, list.begin() + end);
}

}  // namespace

std::vector<MergedBlock> TextSegmenter::split_blocks(const std::vector<MergedBlock>& merged_blocks,
                                                     bool should_update_highlight) const {
  std::vector<MergedBlock> pieces;
  for (const auto& block : merged_blocks) {
    auto cut = split_block(block, should_update_highlight);
    std::move(cut.begin(), cut.end(), std::back_inserter(pieces));
  }
  return pieces;
}

std::vector<MergedBlock> TextSegmenter::split_blocks_by_token_length(const std::vector<Chunk>& chunks,
                                                                     bool should_update_highlight) const {
  std::vector<MergedBlock> pieces;
  for (const auto& chunk : chunks) {
    if (chunk.total_token_length > token_length_limit_per_chunk_) {
      auto cut = split_block(chunk.block, should_update_highlight);
      std::move(cut.begin(), cut.end(), std::back_inserter(pieces));
    } else {
      pieces.push_back(chunk.block);
    }
  }
  return pieces;
}

std::vector<MergedBlock> TextSegmenter::split_block(const MergedBlock& merged_block,
                                                    bool should_update_highlight) const {
  if (merged_block.texts.empty()) return {};
  std::vector<std::string> texts_with_newlines = merged_block.texts;
  std::string joined;
  for (std::size_t i = 0; i + 1 < texts_with_newlines.size(); ++i) texts_with_newlines[i] += "\n";
  for (const auto& text : texts_with_newlines) joined += text;

  const auto chunks = chunker::chunk_and_filter_text(joined, environment_);
  const auto offsets = build_index_map(texts_with_newlines);

  std::vector<MergedBlock> pieces;
  pieces.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    // The end offset goes through the same mapping as the start: a chunk that ends where a
    // later text starts counts that text as covered.
    const std::int64_t start = find_original_index(offsets, chunk.start_index);
    const std::int64_t end = find_original_index(offsets, chunk.end_index);
    pieces.push_back(MergedBlock{get_texts(merged_block, chunk, start, end),
                                 {chunk.text},
                                 get_highlights(should_update_highlight, chunk, merged_block, {start, end}),
                                 slice_inclusive(merged_block.metadatas, start, end),
                                 slice_inclusive(merged_block.block_types, start, end)});
  }
  return pieces;
}

std::vector<std::string> TextSegmenter::get_texts(const MergedBlock& merged_block,
                                                  const DetailedTextChunk& split_chunk_in_text,
                                                  std::int64_t start_index, std::int64_t end_index) const {
  if (is_plain_text_) return {split_chunk_in_text.text};
  auto candidates = slice_inclusive(merged_block.texts, start_index, end_index);
  if (candidates.empty()) return {split_chunk_in_text.text};
  // Joined by "\n": one character per separator.
  std::int64_t joined_length = static_cast<std::int64_t>(candidates.size()) - 1;
  for (const auto& text : candidates) joined_length += code_point_length(text);
  // The whole source texts while they are at most 1.5 times as long as the chunk, in
  // integers: 1.5 x chunk >= joined  <=>  3 x chunk >= 2 x joined.
  if (3 * code_point_length(split_chunk_in_text.text) >= 2 * joined_length) return candidates;
  return {split_chunk_in_text.text};
}

std::vector<Json> TextSegmenter::get_highlights(bool should_update_highlight,
                                                const DetailedTextChunk& split_chunk_in_text,
                                                const MergedBlock& merged_block,
                                                std::pair<std::int64_t, std::int64_t> indices) {
  if (should_update_highlight) {
    return {Json{{"start_index", split_chunk_in_text.start_index}, {"end_index", split_chunk_in_text.end_index}}};
  }
  return slice_inclusive(merged_block.highlights, indices.first, indices.second);
}

}  // namespace ai_service::utils::segmenter::text_segmenter
