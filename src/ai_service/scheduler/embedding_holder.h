// The scheduler's own three embedding-server contexts (embedding, token length, chunking),
// held from the first round after an idle pass until the next idle pass, so that rounds
// that follow each other reserve the embedding server's resources once.
//
// Thread safety: not thread-safe; belongs to the scheduler thread.
// Ownership: the holder owns its contexts; nothing is shared with the HTTP side's context.
#pragma once

#include "ai_service/managers/context_manager/chunk_texts_manager.h"
#include "ai_service/managers/context_manager/embedding_manager.h"
#include "ai_service/managers/context_manager/token_length_manager.h"
#include "ai_service_common/utils/logger.h"

namespace ai_service::scheduler {

class EmbeddingHolder {
 public:
  // Creates the three contexts, not entered (no request is made; each reads the embedding
  // server's runtime record when its file exists, and an unreadable file raises). `logger`
  // takes the holder's lines and must outlive it; `environment` is passed to the contexts.
  explicit EmbeddingHolder(ai_service_common::utils::Logger& logger,
                           socket_request_wrapper::ClientEnvironment environment = {},
                           managers::context_manager::EmbeddingManager::EmbeddingSwitch embedding_switch = {});
  EmbeddingHolder(const EmbeddingHolder&) = delete;
  EmbeddingHolder& operator=(const EmbeddingHolder&) = delete;

  // Has each context re-read the server's runtime record; sends nothing. Errors pass on.
  void reload();

  // Unless held already: logs "Hold embedding context." and enters the embedding, then the
  // token-length, then the chunking context. An error leaves the holder not held, so the
  // next call enters all three again.
  void hold_embedding_context();

  // When held: logs "Release embedding context." and exits the three contexts in the same
  // order as the hold. An error leaves the holder held.
  void release_embedding_context();

  bool is_held() const noexcept { return is_embedding_context_hold_; }

 private:
  ai_service_common::utils::Logger& logger_;
  bool is_embedding_context_hold_ = false;
  managers::context_manager::EmbeddingManager embedding_manager_;
  managers::context_manager::TokenLengthManager token_length_manager_;
  managers::context_manager::ChunkTextsManager chunk_manager_;
};

}  // namespace ai_service::scheduler
