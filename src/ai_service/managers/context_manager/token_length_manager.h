// The embedding server's token-length context: holds its "token_length" resource and counts
// the tokens of texts. Enter and exit acquire and release whatever the task configuration
// says (see base_context_manager.h for the rules of use).
//
// Thread safety: as BaseContextManager.
#pragma once

#include "ai_service/managers/context_manager/base_context_manager.h"
#include "ai_service_common/models/embedding_task.h"

#include <string>
#include <vector>

namespace ai_service::managers::context_manager {

class TokenLengthManager : public BaseContextManager {
 public:
  // For "embedding-server", body {"request_type": "token_length"}. Sends nothing.
  explicit TokenLengthManager(ClientEnvironment environment = {});

  // POST "/token_length" with the texts as "query" texts, without truncation. Only while
  // entered ("calculate_token_length can only be called inside the context" otherwise).
  ai_service_common::models::TokenLengthTaskResponse calculate_token_length(const std::vector<std::string>& texts);
};

}  // namespace ai_service::managers::context_manager
