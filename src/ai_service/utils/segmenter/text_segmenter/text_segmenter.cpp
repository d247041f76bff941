/*
 * Prepares parsed blocks for embedding by stripping them, counting their tokens and joining
 * neighbours until a size limit is reached. `segment` drives the steps: each takes the previous
 * step's list and returns a new one, so the source order is kept throughout. Both merging steps
 * share one left-to-right pass, `merge_neighbours`, and differ only in the limit they test. Token
 * counts are requested once, before any merging; after that the sums stand in for the size of the
 * joined text.
 */
#include "ai_service/utils/segmenter/text_segmenter/text_segmenter.h"

#include "ai_service/utils/chunker/chunker.h"
#include "ai_service_common/utils/unicode_text.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

namespace ai_service::utils::segmenter::text_segmenter {
namespace {

using ai_service_common::models::DocumentBlockType;

// Counts come from the embedding server: a sum that would overflow stays at the maximum, so
// that it never merges.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Addition overflows only when both numbers have the same sign, so the sign of `a` tells which
  // end was passed.
  if (__builtin_add_overflow(a, b, &sum)) {
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// `to` and `from` must be different vectors, since inserting a vector's own range into itself is
// undefined.
template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Appends `next`'s lists to `into`'s and adds its count.
void absorb(Chunk& into, const Chunk& next) {
  into.total_token_length = saturating_sum(into.total_token_length, next.total_token_length);
  append(into.block.texts, next.block.texts);
  append(into.block.embedding_texts, next.block.embedding_texts);
  append(into.block.highlights, next.block.highlights);
  append(into.block.metadatas, next.block.metadatas);
  append(into.block.block_types, next.block.block_types);
}

// Joins neighbours of `chunks` in one pass while `fits` holds for the last output entry and
// the next chunk. The last entry grows in place (as merge_chunks would join them), so a long
// run costs time in proportion to its length.
template <class Fits>
std::vector<Chunk> merge_neighbours(const std::vector<Chunk>& chunks, Fits fits) {
  std::vector<Chunk> merged;
  for (const auto& chunk : chunks) {
    // The empty check must come first, as back() on an empty vector is undefined. `fits` sees the
    // running total: with a limit of 512, counts 300, 200, 100 give 500 and 100, because 500 + 100
    // is too much.
    if (!merged.empty() && fits(merged.back(), chunk)) {
      absorb(merged.back(), chunk);
    } else {
      merged.push_back(chunk);
    }
  }
  return merged;
}

}  // namespace

std::string_view block_text(std::string_view text) noexcept {
  return ai_service_common::utils::strip_white_space(text);
}

// Counts characters, not bytes: an em space and a plain space before a word give 2, though they
// take 4 bytes in UTF-8.
std::int64_t block_text_start(std::string_view text) noexcept {
  return ai_service_common::utils::leading_white_space_length(text);
}

TextSegmenter::TextSegmenter(std::int64_t token_length_limit_per_chunk, bool is_plain_text,
                             ClientEnvironment environment)
    : token_length_limit_per_chunk_(token_length_limit_per_chunk),
      is_plain_text_(is_plain_text),
      environment_(environment) {}

std::vector<MergedBlock> TextSegmenter::segment(const std::vector<TextualBlockType>& blocks, bool is_merged,
                                                bool should_update_highlight) const {
  const auto unified_blocks = convert_to_unified_blocks(blocks);
  // `is_merged` alone picks the path; `is_plain_text_` plays no part in this choice.
  if (!is_merged) return split_blocks(unified_blocks, should_update_highlight);
  const auto chunks = convert_blocks_to_chunks(unified_blocks);
  // Groups are merged under the much larger group limit first, so a title joins its text even when
  // the result exceeds the chunk limit. With a limit of 512, counts 5, 300 and 400 under one title
  // become 705 and are cut later as one segment.
  const auto group_chunks = group_chunk_by_title_block(chunks);
  const auto final_blocks = merge_chunk_by_approximate_token_length(group_chunks);
  return split_blocks_by_token_length(final_blocks, should_update_highlight);
}

std::vector<MergedBlock> TextSegmenter::convert_to_unified_blocks(const std::vector<TextualBlockType>& blocks) const {
  std::vector<MergedBlock> unified;
  for (const auto& block : blocks) {
    std::visit(
        [&](const auto& b) {
          const std::string_view text = block_text(b.text);
          // Leaves only the lambda, so the loop goes on with the next block.
          if (text.empty()) return;
          // The values follow the field order of `MergedBlock`, so reordering its fields means
          // changing this line. The text is copied, so the segment does not depend on the input
          // block.
          unified.push_back(MergedBlock{
              {std::string(text)}, {std::string(text)}, b.highlight_list(), b.metadata_list(), {b.block_type}});
        },
        block);
  }
  return unified;
}

std::vector<Chunk> TextSegmenter::convert_blocks_to_chunks(const std::vector<MergedBlock>& blocks) const {
  if (blocks.empty()) return {};
  std::vector<std::string> texts_with_newlines;
  texts_with_newlines.reserve(blocks.size());
  for (const auto& block : blocks) {
    if (block.texts.empty()) throw std::invalid_argument("A segment to measure holds no text");
    // Only the first text is measured, so a segment that already holds several texts would be
    // counted too low.
    texts_with_newlines.push_back(block.texts.front() + "\n");
  }
  const auto token_length_per_block = chunker::get_tokens_length(texts_with_newlines, environment_);
  std::vector<Chunk> chunks;
  chunks.reserve(blocks.size());
  // Counts are matched to blocks by position, which is why the list above has exactly one entry
  // per block.
  for (std::size_t i = 0; i < blocks.size(); ++i) chunks.push_back(Chunk{blocks[i], token_length_per_block[i]});
  return chunks;
}

std::vector<Chunk> TextSegmenter::group_chunk_by_title_block(const std::vector<Chunk>& chunks) const {
  if (chunks.empty()) return {};
  std::vector<Chunk> groups;
  std::vector<Chunk> current_group{chunks.front()};
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    const auto& kinds = chunk.block.block_types;
    // This reference points into `current_group` and dies when the group changes below, so both
    // flags are worked out first.
    const auto& last_kinds = current_group.back().block.block_types;
    const bool is_new_title = !kinds.empty() && kinds.front() == DocumentBlockType::TITLE;
    const bool last_in_group_is_title = !last_kinds.empty() && last_kinds.back() == DocumentBlockType::TITLE;
    // A title right after a title stays in the same group, which keeps a heading and its
    // subheading with the text below them.
    if (is_new_title && !last_in_group_is_title) {
      append(groups, merge_group_chunk(current_group));
      current_group = {chunk};
    } else {
      current_group.push_back(chunk);
    }
  }
  // The last group is still open when the loop ends and would be lost without this.
  append(groups, merge_group_chunk(current_group));
  return groups;
}

std::vector<Chunk> TextSegmenter::merge_group_chunk(const std::vector<Chunk>& group_chunk) const {
  return merge_neighbours(group_chunk, [this](const Chunk& last, const Chunk& next) {
    // May leave several chunks for one group: 60000, 40000 and 1 give 100000 and 1.
    return saturating_sum(last.total_token_length, next.total_token_length) <= merged_token_length_limit_per_block_;
  });
}

std::vector<Chunk> TextSegmenter::merge_chunk_by_approximate_token_length(const std::vector<Chunk>& chunks) const {
  return merge_neighbours(chunks, [this](const Chunk& last, const Chunk& next) { return can_merge(last, next); });
}

bool TextSegmenter::can_merge(const Chunk& chunk1, const Chunk& chunk2) const {
  return saturating_sum(chunk1.total_token_length, chunk2.total_token_length) <= token_length_limit_per_chunk_;
}

Chunk TextSegmenter::merge_chunks(const Chunk& chunk1, const Chunk& chunk2) {
  // Works on a copy, so both arguments stay as they were. `merge_neighbours` calls `absorb`
  // directly instead, since copying the growing entry at each join would make a long run
  // quadratic.
  Chunk merged = chunk1;
  absorb(merged, chunk2);
  return merged;
}

}  // namespace ai_service::utils::segmenter::text_segmenter
