/*
 * Ties acquiring and releasing the embedding resource to the switch, and sends texts to be
 * embedded while the context is entered. Enter and exit ask the switch separately, so its answer
 * may change between them; the atomic count carries over what enter acquired, and exit releases if
 * either the switch or the count says so.
 */
#include "ai_service/managers/context_manager/embedding_manager.h"

#include "ai_service/config/task_config.h"
#include "ai_service/managers/context_manager/embedding_server_calls.h"
#include "ai_service_common/server_registry/server_type.h"

#include <utility>

namespace ai_service::managers::context_manager {

using ai_service_common::models::EmbeddingTaskRequest;
using ai_service_common::models::EmbeddingTaskResponse;
using ai_service_common::models::RequestType;
using ai_service_common::models::TextType;

EmbeddingManager::EmbeddingManager(ClientEnvironment environment, EmbeddingSwitch embedding_switch)
    : BaseContextManager(std::string(ai_service_common::server_registry::ServerType::EMBEDDING_SERVER),
                         resource_request_body(RequestType::EMBEDDING), environment),
      embedding_switch_(std::move(embedding_switch)) {}

bool EmbeddingManager::embedding_enabled() const {
  if (embedding_switch_) return embedding_switch_();
  const auto config = ai_service::config::get_task_config();
  return config.enabled && config.embedding.enabled;
}

EmbeddingManager& EmbeddingManager::enter() {
  set_entered(true);
  if (!embedding_enabled()) return *this;
  post_resource_request("/acquire_resource");
  // Counted after the post has returned, so an acquire that throws adds nothing for exit to give
  // back.
  ++outstanding_acquires_;
  return *this;
}

void EmbeddingManager::exit() {
  if (embedding_enabled() || outstanding_acquires_.load() > 0) {
    post_resource_request("/release_resource");
    int outstanding = outstanding_acquires_.load();
    // Stops at zero: a release sent with the switch on after an enter with it off finds 0 and
    // skips the loop. A failed exchange reloads `outstanding`, so the test against zero is made
    // again before the next try.
    while (outstanding > 0 && !outstanding_acquires_.compare_exchange_weak(outstanding, outstanding - 1)) {
    }
  }
  set_entered(false);
}

EmbeddingTaskResponse EmbeddingManager::encode(const std::vector<std::string>& texts, TextType text_type,
                                               bool truncation) {
  require_context("encode");
  return post_embedding_request<EmbeddingTaskResponse>(
      requests(), "/embeddings", EmbeddingTaskRequest{texts, text_type, truncation, RequestType::EMBEDDING});
}

}  // namespace ai_service::managers::context_manager
