/*
 * Ties the general resource context to the embedding server's chunking. The same request type goes
 * into the acquire and release body and into each chunking request.
 */
#include "ai_service/managers/context_manager/chunk_texts_manager.h"

#include "ai_service/managers/context_manager/embedding_server_calls.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::managers::context_manager {

using ai_service_common::models::ChunkTextsTaskResponse;
using ai_service_common::models::EmbeddingTaskRequest;
using ai_service_common::models::RequestType;
using ai_service_common::models::TextType;

ChunkTextsManager::ChunkTextsManager(ClientEnvironment environment)
    : BaseContextManager(std::string(ai_service_common::server_registry::ServerType::EMBEDDING_SERVER),
                         resource_request_body(RequestType::CHUNK_TEXTS), environment) {}

ChunkTextsTaskResponse ChunkTextsManager::chunk_batch(const std::vector<std::string>& texts) {
  // Checked before the client is touched, so a call outside the context sends nothing.
  require_context("chunk_batch");
  // The fields are filled by position: texts, text type, truncation, request type. The false
  // therefore means that long texts are not truncated.
  return post_embedding_request<ChunkTextsTaskResponse>(
      requests(), "/chunk_texts", EmbeddingTaskRequest{texts, TextType::QUERY, false, RequestType::CHUNK_TEXTS});
}

}  // namespace ai_service::managers::context_manager
