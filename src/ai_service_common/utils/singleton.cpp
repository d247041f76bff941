/*
 * Holds one process-wide recursive lock, made on first use, never destroyed.
 */
#include "ai_service_common/utils/singleton.h"

namespace ai_service_common::utils {

std::recursive_mutex& singleton_lock() {
  static std::recursive_mutex& lock = *new std::recursive_mutex();
  return lock;
}

}  // namespace ai_service_common::utils
