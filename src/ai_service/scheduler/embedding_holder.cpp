/*
 * Enters and exits the three embedding-server contexts as one unit. A single flag records whether
 * they are held and turns a repeated hold or release into a silent no-op; reload works regardless
 * of the flag.
 */
#include "ai_service/scheduler/embedding_holder.h"

namespace ai_service::scheduler {

EmbeddingHolder::EmbeddingHolder(ai_service_common::utils::Logger& logger,
                                 socket_request_wrapper::ClientEnvironment environment,
                                 managers::context_manager::EmbeddingManager::EmbeddingSwitch embedding_switch)
    : logger_(logger),
      embedding_manager_(environment, std::move(embedding_switch)),
      token_length_manager_(environment),
      chunk_manager_(environment) {}

void EmbeddingHolder::reload() {
  embedding_manager_.reload();
  token_length_manager_.reload();
  chunk_manager_.reload();
}

void EmbeddingHolder::hold_embedding_context() {
  if (is_embedding_context_hold_) return;
  logger_.info("Hold embedding context.");
  embedding_manager_.enter();
  token_length_manager_.enter();
  chunk_manager_.enter();
  // Set last, so that an exception from any enter leaves the guard above open for another attempt.
  is_embedding_context_hold_ = true;
}

void EmbeddingHolder::release_embedding_context() {
  if (!is_embedding_context_hold_) return;
  logger_.info("Release embedding context.");
  embedding_manager_.exit();
  token_length_manager_.exit();
  chunk_manager_.exit();
  // Cleared only after all three exits have returned.
  is_embedding_context_hold_ = false;
}

}  // namespace ai_service::scheduler
