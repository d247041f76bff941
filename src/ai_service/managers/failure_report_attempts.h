// How often the failure report of each (file, task kind) pair has failed to reach the
// receiver in a row, so that the end of a round can give up on a report that keeps failing
// instead of holding its files in the queue for ever.
//
// A streak grows by one at each clean-up whose report of the pair fails, and ends when a
// report of the pair goes through or when a clean-up no longer finds the pair failed. It is
// kept in memory only: after a restart every report gets its full number of attempts again.
//
// Thread safety: thread-safe (one internal lock). Ownership: the process-wide counter from
// get_failure_report_attempts() lives until the process ends.
#pragma once

#include "ai_service/models/file_task.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::managers {

// A (file id, task kind) pair whose progress is failed or cancelled; the file id is the
// file task's uuid.
using FailedFile = std::pair<std::string, models::FileTaskType>;

class FailureReportAttempts {
 public:
  // Consecutive failed reports of one pair after which its report is dropped.
  static constexpr int kMaxConsecutiveFailures = 3;

  // Forgets the streak of every pair that is not in `failed_files` (the failed pairs of
  // the current clean-up): a pair that is no longer failed has no report to retry.
  void keep_only(const std::vector<FailedFile>& failed_files);

  // Counts one more failed report of each pair; true when at least one of them has now
  // failed kMaxConsecutiveFailures times in a row.
  bool record_failure(const std::vector<FailedFile>& pairs);

  // Ends the streak of each pair: its report went through.
  void forget(const std::vector<FailedFile>& pairs);

  // The current streak of `pair` (0 when none).
  int failures(const FailedFile& pair) const;

 private:
  mutable std::mutex mutex_;
  std::map<FailedFile, int> failures_;
};

// The process's counter, used by the facades that get_file_data_manager() makes.
FailureReportAttempts& get_failure_report_attempts();

}  // namespace ai_service::managers
