/*
 * Builds the report for a file that failed, choosing its status first because the sync id depends
 * on it.
 */
#include "ai_service/models/index_data.h"

namespace ai_service::models {

IndexData make_failure_report(std::string permanent_id, std::int64_t sync_id,
                              std::optional<FileIndexStatus> progress_status, FileTaskType file_task_type) {
  IndexData report;
  report.permanent_id = std::move(permanent_id);
  report.status = progress_status.value_or(FileIndexStatus::TASK_LEVEL_FAILED);
  // Tests the chosen status: with sync id 9, no progress gives 9 and API_GET_FILE_INFO_FAILED
  // gives 0.
  report.indexed_sync_id = report.status == FileIndexStatus::API_GET_FILE_INFO_FAILED ? 0 : sync_id;
  report.file_task_type = file_task_type;
  return report;
}

}  // namespace ai_service::models
