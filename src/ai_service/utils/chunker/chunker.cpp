/*
 * Sends texts to the embedding server for cutting or for counting tokens, and fits the replies
 * back to the caller's input. Both requests run through with_context on a manager built for that
 * call. Cutting then drops the chunks that are too large, while counting spreads the numbers over
 * the original positions, because empty strings are not sent.
 */
#include "ai_service/utils/chunker/chunker.h"

#include "ai_service/managers/context_manager/chunk_texts_manager.h"
#include "ai_service/managers/context_manager/token_length_manager.h"
#include "ai_service_common/config/service_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace ai_service::utils::chunker {

using ai_service::managers::context_manager::ChunkTextsManager;
using ai_service::managers::context_manager::TokenLengthManager;
using ai_service::managers::context_manager::with_context;

std::vector<std::vector<DetailedTextChunk>> chunk_and_filter_texts(const std::vector<std::string>& texts,
                                                                   ClientEnvironment environment) {
  // Derived from chunk_size when unset, so the loaded settings always hold a value.
  const std::int64_t limit = ai_service_common::config::get_service_settings().max_allowed_chunk_embedding_size.value();
  ChunkTextsManager context(environment);
  auto reply = with_context(context, [&](ChunkTextsManager& c) { return c.chunk_batch(texts); });

  std::vector<std::vector<DetailedTextChunk>> kept;
  kept.reserve(reply.text_chunks.size());
  for (auto& chunks : reply.text_chunks) {
    // Added before any chunk is tested, so a text that loses all its chunks keeps its place as an
    // empty list and later texts do not shift.
    auto& list = kept.emplace_back();
    for (auto& chunk : chunks) {
      // The limit itself is excluded: with 768, a chunk of 767 tokens stays and one of 768 goes.
      if (chunk.token_count < limit) list.push_back(std::move(chunk));
    }
  }
  return kept;
}

std::vector<DetailedTextChunk> chunk_and_filter_text(const std::string& text, ClientEnvironment environment) {
  auto lists = chunk_and_filter_texts({text}, environment);
  // Also protects front() below, which is undefined on an empty vector.
  if (lists.size() != 1) {
    throw std::runtime_error(fmt::format("The embedding server returned {} chunk lists for one text", lists.size()));
  }
  return std::move(lists.front());
}

std::vector<std::int64_t> get_tokens_length(const std::vector<std::string>& strings, ClientEnvironment environment) {
  std::vector<std::string> sent;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (strings[i].empty()) continue;
    sent.push_back(strings[i]);
    // positions[k] is the index in `strings` of sent[k]. For "a", "", "b c" it holds 0 and 2, so a
    // reply of 5 and 6 becomes 5, 0, 6.
    positions.push_back(i);
  }
  TokenLengthManager context(environment);
  const auto reply = with_context(context, [&](TokenLengthManager& c) { return c.calculate_token_length(sent); });

  std::vector<std::int64_t> counts(strings.size(), 0);
  const std::size_t paired = std::min(positions.size(), reply.tokens_length.size());
  for (std::size_t k = 0; k < paired; ++k) counts[positions[k]] = reply.tokens_length[k];
  return counts;
}

bool is_long_text_block(std::int64_t token_length, std::int64_t chunk_size) noexcept {
  return token_length > chunk_size;
}

}  // namespace ai_service::utils::chunker
