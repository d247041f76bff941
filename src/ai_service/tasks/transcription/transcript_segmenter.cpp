/*
 * Turns timed sentences into passages in four passes: count the tokens of all sentences in one
 * request, cut the list into blocks at long pauses, join neighbours inside each block, and send
 * what is still over the limit to the chunker. The order matters: joining sees one block at a
 * time, so it cannot cross a pause, and cutting comes after joining, so the pieces of a cut
 * sentence are not joined again. Counts travel beside the text in Chunk and are dropped at the
 * end, when just the sentence is moved out.
 */
#include "ai_service/tasks/transcription/transcript_segmenter.h"

#include "ai_service/utils/chunker/chunker.h"

#include <cstddef>
#include <utility>

namespace ai_service::tasks::transcription {

TranscriptSegmenter::TranscriptSegmenter(double silence_time_gap, std::int64_t token_length_limit_per_chunk,
                                         socket_request_wrapper::ClientEnvironment environment)
    : silence_time_gap_(silence_time_gap),
      token_length_limit_per_chunk_(token_length_limit_per_chunk),
      environment_(environment) {}

std::vector<TranscriptSegmenter::Sentence> TranscriptSegmenter::segment_transcript(
    const std::vector<Sentence>& transcript) const {
  std::vector<Sentence> passages;
  for (const auto& block : _split_by_silence(_convert_sentences_to_chunks(transcript))) {
    for (auto& chunk : _split_by_token_length(_merge_by_approximate_token_length(block))) {
      passages.push_back(std::move(chunk.sentence));
    }
  }
  return passages;
}

std::vector<TranscriptSegmenter::Chunk> TranscriptSegmenter::_convert_sentences_to_chunks(
    const std::vector<Sentence>& sentences) const {
  std::vector<std::string> texts;
  texts.reserve(sentences.size());
  for (const auto& sentence : sentences) texts.push_back(_pad_trailing_newline(sentence.text));
  // One count per text, by the chunker's contract.
  const auto counts = utils::chunker::get_tokens_length(texts, environment_);
  std::vector<Chunk> chunks;
  chunks.reserve(sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    // A count missing from a shorter reply is read as 0, which keeps the indexing in bounds.
    chunks.push_back(Chunk{sentences[i], i < counts.size() ? counts[i] : 0});
  }
  return chunks;
}

std::vector<TranscriptSegmenter::ChunkBlock> TranscriptSegmenter::_split_by_silence(
    const std::vector<Chunk>& chunks) const {
  // One empty block to start with makes back() valid for the first chunk; without chunks it is
  // returned as it is, and the later passes produce no passage from it.
  std::vector<ChunkBlock> blocks(1);
  for (const auto& chunk : chunks) {
    if (!blocks.back().empty() && _is_silent(blocks.back().back(), chunk)) blocks.emplace_back();
    blocks.back().push_back(chunk);
  }
  return blocks;
}

TranscriptSegmenter::ChunkBlock TranscriptSegmenter::_merge_by_approximate_token_length(
    const ChunkBlock& chunk_block) const {
  ChunkBlock merged;
  for (const auto& chunk : chunk_block) {
    // Greedy from left to right: with a limit of 512 and counts 200, 200, 200 the first two give
    // 400, and the third would give 600, so it opens a new passage.
    if (!merged.empty() && _is_mergeable(merged.back(), chunk)) {
      merged.back() = _merge_chunks(merged.back(), chunk);
    } else {
      merged.push_back(chunk);
    }
  }
  return merged;
}

TranscriptSegmenter::ChunkBlock TranscriptSegmenter::_split_by_token_length(const ChunkBlock& chunk_block) const {
  ChunkBlock split;
  for (const auto& chunk : chunk_block) {
    // A joined chunk passed the limit check on its sum, so a chunk that is cut here is a single
    // sentence.
    if (!_should_split(chunk)) {
      split.push_back(chunk);
      continue;
    }
    for (auto& piece : _split_chunk(chunk)) split.push_back(std::move(piece));
  }
  return split;
}

TranscriptSegmenter::Chunk TranscriptSegmenter::_merge_chunks(const Chunk& chunk1, const Chunk& chunk2) {
  return Chunk{Sentence{chunk1.sentence.text + "\n" + chunk2.sentence.text, chunk1.sentence.start, chunk2.sentence.end},
               chunk1.token_length + chunk2.token_length};
}

std::vector<TranscriptSegmenter::Chunk> TranscriptSegmenter::_split_chunk(const Chunk& chunk) const {
  // The checked form: a reply without exactly one piece list for the one text is an error.
  const auto pieces = utils::chunker::chunk_and_filter_text(chunk.sentence.text, environment_);
  std::vector<Chunk> chunks;
  chunks.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // Every piece carries the whole sentence's span; its own count is not used again.
    chunks.push_back(Chunk{Sentence{piece.text, chunk.sentence.start, chunk.sentence.end}, piece.token_count});
  }
  return chunks;
}

std::string TranscriptSegmenter::_pad_trailing_newline(const std::string& text) { return text + "\n"; }

// The comparison is strict: with a gap of 3.0, an end of 1.0 and a start of 4.0 stay together,
// while a start of 4.01 splits.
bool TranscriptSegmenter::_is_silent(const Chunk& chunk1, const Chunk& chunk2) const {
  return chunk2.sentence.start - chunk1.sentence.end > silence_time_gap_;
}

bool TranscriptSegmenter::_is_mergeable(const Chunk& chunk1, const Chunk& chunk2) const {
  return chunk1.token_length + chunk2.token_length <= token_length_limit_per_chunk_;
}

bool TranscriptSegmenter::_should_split(const Chunk& chunk) const {
  return chunk.token_length > token_length_limit_per_chunk_;
}

}  // namespace ai_service::tasks::transcription
