// The embedding server's embedding context: holds its "embedding" resource and computes
// embedding vectors. Unlike the other two embedding contexts it follows the task
// configuration: enter acquires and exit releases only while indexing and embedding are both
// switched on, read anew at each enter and exit. `encode` does not look at the switches.
//
// One addition to that rule: an exit also releases while the switches are off when an
// acquire of this context is still outstanding (a successful acquire not yet matched by a
// successful release), so that switching embedding off between enter and exit does not leave
// the server's resource held for ever.
//
// Thread safety: as BaseContextManager; the count of outstanding acquires is atomic.
#pragma once

#include "ai_service/managers/context_manager/base_context_manager.h"
#include "ai_service_common/models/embedding_task.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace ai_service::managers::context_manager {

class EmbeddingManager : public BaseContextManager {
 public:
  // Whether indexing and embedding are both switched on; the default reads the task
  // configuration file (its `enabled` and `embedding.enabled`) at every call.
  using EmbeddingSwitch = std::function<bool()>;

  // For "embedding-server", body {"request_type": "embedding"}. Sends nothing.
  explicit EmbeddingManager(ClientEnvironment environment = {}, EmbeddingSwitch embedding_switch = {});

  // Marks the context entered; acquires only while the switches are on. Errors of reading
  // the task configuration pass on (the context is entered by then).
  EmbeddingManager& enter() override;
  // Releases while the switches are on or an acquire of this context is outstanding; then
  // marks the context not entered. A failed release leaves it entered.
  void exit() override;

  // POST "/embeddings" with these texts, text type and truncation. Only while entered
  // ("encode can only be called inside the context" otherwise).
  ai_service_common::models::EmbeddingTaskResponse encode(const std::vector<std::string>& texts,
                                                          ai_service_common::models::TextType text_type,
                                                          bool truncation);

 private:
  bool embedding_enabled() const;

  const EmbeddingSwitch embedding_switch_;
  std::atomic<int> outstanding_acquires_ = 0;
};

}  // namespace ai_service::managers::context_manager
