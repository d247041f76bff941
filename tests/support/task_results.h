// Reading a task run's result in tests of the processing stages.
//
// Thread safety: pure functions (gtest expectations aside).
#pragma once

#include "ai_service/models/task_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::testing {

// The uuids of the failed files in the result's order; each must carry `status`.
inline std::vector<std::string> failed_uuids(const models::TaskResult& result,
                                             models::FileIndexStatus status = models::FileIndexStatus::UNKNOWN_ERROR) {
  std::vector<std::string> uuids;
  for (const auto& failure : result.failed_file_list) {
    EXPECT_EQ(failure.status, status) << failure.file.uuid;
    uuids.push_back(failure.file.uuid);
  }
  return uuids;
}

}  // namespace ai_service::testing
