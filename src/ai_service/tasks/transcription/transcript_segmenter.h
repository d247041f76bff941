// Groups the timed sentences of one transcript into the passages that are indexed: neighbours
// are joined while their summed token counts stay within the limit, never across a pause
// longer than the silence gap, and a sentence that alone exceeds the limit is cut into the
// chunker's pieces, each carrying the sentence's whole time span.
//
//   TranscriptSegmenter segmenter(SILENCE_TIME_GAP, get_service_settings().chunk_size);
//   std::vector<Sentence> passages = segmenter.segment_transcript(subtitle.sentences);
//
// Texts are measured and cut only by the embedding server, through the chunker: one
// "/token_length" request per transcript (also for an empty one) and one "/chunk_texts"
// request per oversize sentence. A joined passage is never measured again: its count is the
// sum of its sentences' counts, each measured with a trailing line feed.
//
// Thread safety: a segmenter holds only its two settings; its calls share nothing. The
// chunker calls open their own embedding-server context each.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/models/transcription.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ai_service::tasks::transcription {

// Seconds of pause above which two sentences are never joined.
inline constexpr double SILENCE_TIME_GAP = 3.0;
// Tokens of one passage by default.
inline constexpr std::int64_t TOKEN_LENGTH_LIMIT_PER_CHUNK = 512;

class TranscriptSegmenter {
 public:
  using Sentence = ai_service_common::models::Sentence;

  // A passage in the making: its text and span, and its approximate token count.
  struct Chunk {
    Sentence sentence;
    std::int64_t token_length = 0;
  };
  using ChunkBlock = std::vector<Chunk>;

  // `environment` is handed to every chunker call (where its client waits and logs).
  explicit TranscriptSegmenter(double silence_time_gap = SILENCE_TIME_GAP,
                               std::int64_t token_length_limit_per_chunk = TOKEN_LENGTH_LIMIT_PER_CHUNK,
                               socket_request_wrapper::ClientEnvironment environment = {});

  // The passages of `transcript`, in transcript order. Nothing is caught: an error of the
  // token-length or chunking request reaches the caller, and so does a chunking reply that
  // does not hold exactly one piece list for the one text sent (std::runtime_error).
  std::vector<Sentence> segment_transcript(const std::vector<Sentence>& transcript) const;

  double silence_time_gap() const noexcept { return silence_time_gap_; }
  std::int64_t token_length_limit_per_chunk() const noexcept { return token_length_limit_per_chunk_; }

 private:
  std::vector<Chunk> _convert_sentences_to_chunks(const std::vector<Sentence>& sentences) const;
  std::vector<ChunkBlock> _split_by_silence(const std::vector<Chunk>& chunks) const;
  ChunkBlock _merge_by_approximate_token_length(const ChunkBlock& chunk_block) const;
  ChunkBlock _split_by_token_length(const ChunkBlock& chunk_block) const;
  static Chunk _merge_chunks(const Chunk& chunk1, const Chunk& chunk2);
  std::vector<Chunk> _split_chunk(const Chunk& chunk) const;
  static std::string _pad_trailing_newline(const std::string& text);
  bool _is_silent(const Chunk& chunk1, const Chunk& chunk2) const;
  bool _is_mergeable(const Chunk& chunk1, const Chunk& chunk2) const;
  bool _should_split(const Chunk& chunk) const;

  double silence_time_gap_;
  std::int64_t token_length_limit_per_chunk_;
  socket_request_wrapper::ClientEnvironment environment_;
};

}  // namespace ai_service::tasks::transcription
