// A test base for the file-data facades: the stores they work on (file queue, progress,
// report attempts) over a temporary folder, a file-information source scripted by the test,
// one captured log, and recording senders in place of the receiver's real ones.
//
//   class MyFacadeTest : public testing::FileDataStoresTestBase {
//    protected:
//     FileDataManager facade() { return FileDataManager(queue_, progress_, log_.logger(), attempts_); }
//   };
//
// SetUp makes the service folders first: the receiver connection times and counts its posts
// under them.
#pragma once

#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/managers/failure_report_attempts.h"
#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_senders.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::testing {

class FileDataStoresTestBase : public ::testing::Test {
 protected:
  void SetUp() override { service_folders(); }

  // The uuids of the queued files, in queue order.
  std::vector<std::string> queued_ids() const {
    std::vector<std::string> ids;
    for (const auto& file : queue_.get_files()) ids.push_back(file.uuid);
    return ids;
  }

  TempDir dir_;
  ScriptedFileInfoSource source_;
  LogCapture log_;
  managers::FileQueueManager queue_{dir_.path(), false, source_, log_.logger()};
  managers::FileProgressManager progress_{dir_.path(), false, log_.logger()};
  managers::FailureReportAttempts attempts_;
  RecordingSenders senders_;
  managers::ScopedSenderFactory use_senders_{senders_.factory()};
};

}  // namespace ai_service::testing
