#include "ai_service/models/file_queue.h"

#include "ai_service/config/settings.h"

namespace ai_service::models {

std::int64_t FileQueue::default_max_queue_size() {
  // Read once: later changes of the environment or the dotenv files do not move the
  // capacity of a running service.
  static const std::int64_t capacity = config::get_common_settings()->max_queue_size;
  return capacity;
}

}  // namespace ai_service::models
