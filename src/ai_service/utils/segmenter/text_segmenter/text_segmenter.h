// Turns the text-bearing blocks of a parsed document, or the one block of a plain-text file,
// into segments whose joined text is meant to fit one embedding chunk, each carrying the
// texts, embedding texts, highlights, page metadata and block kinds of the source blocks it
// covers.
//
// Merged mode (document text): blank blocks are dropped, the rest are measured in one
// token-length request, grouped under their titles and merged within each group up to
// MERGED_TOKEN_LENGTH_LIMIT_PER_BLOCK, neighbours are then merged greedily while their sum
// stays within the chunk limit, and only segments still over the limit are cut by the
// embedding server. Plain mode: blank blocks are dropped and every other block is cut.
//
// Cutting a segment sends its texts joined by "\n" to the chunker and maps each returned
// chunk's character offsets back onto the source texts it covers (offset_map.h). In
// plain-text mode a piece holds the chunk's text; in document mode it holds the whole source
// texts the chunk touches unless they are more than 1.5 times as long as the chunk.
//
// Failures of the embedding server, and a chunker reply without exactly one chunk list for
// the one text sent, pass on from `segment` unchanged; nothing is caught or logged here.
//
// Thread safety: a segmenter holds only its settings; `segment` may run on any thread and
// shares no state. Ownership: every returned list and record is new.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service/utils/segmenter/text_segmenter/merged_block.h"
#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/models/embedding_task.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::utils::segmenter::text_segmenter {

using ai_service::socket_request_wrapper::ClientEnvironment;
using ai_service_common::models::DetailedTextChunk;
using ai_service_common::models::TextualBlockType;

inline constexpr std::int64_t TOKEN_LENGTH_LIMIT_PER_CHUNK = 512;
inline constexpr std::int64_t MERGED_TOKEN_LENGTH_LIMIT_PER_BLOCK = 100000;

// The text a block contributes: its text without white space at both ends (the set of
// ai_service_common/utils/unicode_text.h; white space inside stays). A block whose text is
// empty then is dropped.
std::string_view block_text(std::string_view text) noexcept;

// How many characters (code points) block_text removes at the start of `text`: add it to an
// offset in the block text to get the offset in `text`.
std::int64_t block_text_start(std::string_view text) noexcept;

class TextSegmenter {
 public:
  // `environment` is handed to the chunker's calls (clock and log of its client). Checks
  // nothing.
  explicit TextSegmenter(std::int64_t token_length_limit_per_chunk = TOKEN_LENGTH_LIMIT_PER_CHUNK,
                         bool is_plain_text = false, ClientEnvironment environment = {});

  // The segments of `blocks`, in source order: merged mode when `is_merged`, else plain
  // mode. `should_update_highlight` gives every cut piece the one highlight
  // {"start_index", "end_index"} of its chunk instead of its source blocks' highlights.
  std::vector<MergedBlock> segment(const std::vector<TextualBlockType>& blocks, bool is_merged,
                                   bool should_update_highlight = false) const;

  // The steps of `segment`, in the order it runs them.

  // One segment per block whose block_text is not empty.
  std::vector<MergedBlock> convert_to_unified_blocks(const std::vector<TextualBlockType>& blocks) const;
  // Each block with the token count of its first text and a final "\n": one request for all,
  // none for no blocks. Throws std::invalid_argument for a block without texts.
  std::vector<Chunk> convert_blocks_to_chunks(const std::vector<MergedBlock>& blocks) const;
  // Groups (a run of titles and the blocks up to the next title after a non-title) merged
  // each by merge_group_chunk; one flat list.
  std::vector<Chunk> group_chunk_by_title_block(const std::vector<Chunk>& chunks) const;
  // Joins neighbours of one group while their sum is at most the per-group limit.
  std::vector<Chunk> merge_group_chunk(const std::vector<Chunk>& group_chunk) const;
  // Joins neighbours while can_merge holds, in one pass from left to right.
  std::vector<Chunk> merge_chunk_by_approximate_token_length(const std::vector<Chunk>& chunks) const;
  // Whether the two counts add up to at most the chunk limit.
  bool can_merge(const Chunk& chunk1, const Chunk& chunk2) const;
  // chunk1's lists followed by chunk2's, the counts summed.
  static Chunk merge_chunks(const Chunk& chunk1, const Chunk& chunk2);

  // The pieces of every block, in order.
  std::vector<MergedBlock> split_blocks(const std::vector<MergedBlock>& merged_blocks,
                                        bool should_update_highlight) const;
  // Every chunk over the chunk limit cut into pieces; every other chunk's segment untouched.
  std::vector<MergedBlock> split_blocks_by_token_length(const std::vector<Chunk>& chunks,
                                                        bool should_update_highlight) const;
  // One chunking request for the block's texts joined by "\n"; one piece per chunk kept.
  // Throws std::runtime_error when the chunker does not return exactly one chunk list.
  std::vector<MergedBlock> split_block(const MergedBlock& merged_block, bool should_update_highlight) const;
  // A piece's texts: the chunk's text in plain-text mode; else the block's texts at positions
  // start_index..end_index (inclusive, clamped to the list) when 3 x the chunk's length is at
  // least 2 x the length of those texts joined by "\n", else the chunk's text. No texts in
  // that range also gives the chunk's text.
  std::vector<std::string> get_texts(const MergedBlock& merged_block, const DetailedTextChunk& split_chunk_in_text,
                                     std::int64_t start_index, std::int64_t end_index) const;
  // A piece's highlights: {"start_index", "end_index"} of the chunk when
  // `should_update_highlight`, else the block's highlights at positions indices.first..second
  // (inclusive, clamped to the list).
  static std::vector<Json> get_highlights(bool should_update_highlight, const DetailedTextChunk& split_chunk_in_text,
                                          const MergedBlock& merged_block,
                                          std::pair<std::int64_t, std::int64_t> indices);

  std::int64_t token_length_limit_per_chunk() const { return token_length_limit_per_chunk_; }
  std::int64_t merged_token_length_limit_per_block() const { return merged_token_length_limit_per_block_; }
  bool is_plain_text() const { return is_plain_text_; }

 private:
  std::int64_t token_length_limit_per_chunk_;
  std::int64_t merged_token_length_limit_per_block_ = MERGED_TOKEN_LENGTH_LIMIT_PER_BLOCK;
  bool is_plain_text_;
  ClientEnvironment environment_;
};

}  // namespace ai_service::utils::segmenter::text_segmenter
