/*
 * Keeps a count of consecutive failures per pair in a map under one mutex. A pair without an entry
 * has a streak of zero, so ending a streak means erasing its entry.
 */
#include "ai_service/managers/failure_report_attempts.h"

#include <algorithm>
#include <set>

namespace ai_service::managers {

void FailureReportAttempts::keep_only(const std::vector<FailedFile>& failed_files) {
  const std::set<FailedFile> current(failed_files.begin(), failed_files.end());
  std::lock_guard lock(mutex_);
  std::erase_if(failures_, [&](const auto& entry) { return !current.contains(entry.first); });
}

bool FailureReportAttempts::record_failure(const std::vector<FailedFile>& pairs) {
  std::lock_guard lock(mutex_);
  bool exhausted = false;
  // `|=` does not short-circuit, so every pair is counted even once one has reached the limit:
  // streaks of 2 and 0 become 3 and 1, and the result is true.
  for (const auto& pair : pairs) exhausted |= ++failures_[pair] >= kMaxConsecutiveFailures;
  return exhausted;
}

void FailureReportAttempts::forget(const std::vector<FailedFile>& pairs) {
  std::lock_guard lock(mutex_);
  for (const auto& pair : pairs) failures_.erase(pair);
}

int FailureReportAttempts::failures(const FailedFile& pair) const {
  std::lock_guard lock(mutex_);
  const auto it = failures_.find(pair);
  return it == failures_.end() ? 0 : it->second;
}

FailureReportAttempts& get_failure_report_attempts() {
  static FailureReportAttempts& attempts = *new FailureReportAttempts();
  return attempts;
}

}  // namespace ai_service::managers
