// The task configuration with every switch on, for tests that start from it.
//
// Thread safety: pure function.
#pragma once

#include "ai_service/config/task_config.h"

#include <optional>

namespace ai_service::testing {

inline config::TaskConfigUpdate all_task_switches_on() { return {true, true, std::nullopt, true, true, true}; }

}  // namespace ai_service::testing
