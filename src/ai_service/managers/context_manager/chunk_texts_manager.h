// The embedding server's chunking context: holds its "chunk_texts" resource and cuts texts
// into token-limited pieces. Enter and exit acquire and release whatever the task
// configuration says (see base_context_manager.h for the rules of use).
//
// Thread safety: as BaseContextManager.
#pragma once

#include "ai_service/managers/context_manager/base_context_manager.h"
#include "ai_service_common/models/embedding_task.h"

#include <string>
#include <vector>

namespace ai_service::managers::context_manager {

class ChunkTextsManager : public BaseContextManager {
 public:
  // For "embedding-server", body {"request_type": "chunk_texts"}. Sends nothing.
  explicit ChunkTextsManager(ClientEnvironment environment = {});

  // POST "/chunk_texts" with the texts as "query" texts, without truncation. Only while
  // entered ("chunk_batch can only be called inside the context" otherwise).
  ai_service_common::models::ChunkTextsTaskResponse chunk_batch(const std::vector<std::string>& texts);
};

}  // namespace ai_service::managers::context_manager
