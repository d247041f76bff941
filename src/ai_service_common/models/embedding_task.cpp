/*
 * Throws at the first text of zero length, which refuses the whole list; an empty list passes.
 */
#include "ai_service_common/models/embedding_task.h"

namespace ai_service_common::models {

void EmbeddingTaskRequest::check_texts(std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (text.empty()) throw record::FieldError("Texts should not be empty");
  }
}

}  // namespace ai_service_common::models
