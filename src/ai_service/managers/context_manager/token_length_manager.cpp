/*
 * Counts tokens through the embedding server, reusing the embedding request record and the shared
 * checked post. The constructor fixes the server and the resource body, and a call checks that the
 * context is entered before it builds or sends a request.
 */
#include "ai_service/managers/context_manager/token_length_manager.h"

#include "ai_service/managers/context_manager/embedding_server_calls.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::managers::context_manager {

using ai_service_common::models::EmbeddingTaskRequest;
using ai_service_common::models::RequestType;
using ai_service_common::models::TextType;
using ai_service_common::models::TokenLengthTaskResponse;

TokenLengthManager::TokenLengthManager(ClientEnvironment environment)
    : BaseContextManager(std::string(ai_service_common::server_registry::ServerType::EMBEDDING_SERVER),
                         resource_request_body(RequestType::TOKEN_LENGTH), environment) {}

TokenLengthTaskResponse TokenLengthManager::calculate_token_length(const std::vector<std::string>& texts) {
  require_context("calculate_token_length");
  // The request type here matches the one in the constructor's resource body.
  return post_embedding_request<TokenLengthTaskResponse>(
      requests(), "/token_length", EmbeddingTaskRequest{texts, TextType::QUERY, false, RequestType::TOKEN_LENGTH});
}

}  // namespace ai_service::managers::context_manager
