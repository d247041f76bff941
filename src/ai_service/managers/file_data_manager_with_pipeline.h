// The file-data facade of the Ondrel frontend: FileDataManager plus the pipeline store
// (file_pipeline_manager.h), the SQLite work list in which scheduled indexing waits as one
// row per (file, task kind).
//
// At the start of a round it moves the pending rows of the highest pending priority into the
// file queue, one file task (uuid type KESTROVA_CONTENT_UUID) per file; at the end of the
// round, between the completion marks and the progress wipe, it settles each row of the
// round's files from its progress: completed, or failed; a cancelled or unfinished pair
// leaves its row not_started, so that a later load queues the file again, and so does a row
// scheduled again while the round ran (FilePipelineManager::settle_task_status): its newer
// content is indexed by a later round. It never adds or deletes rows.
//
// Thread safety: as FileDataManager: no state, no lock of its own; for the scheduler thread.
// Ownership: the stores it is built with must outlive it.
#pragma once

#include "ai_service/managers/file_data_manager.h"
#include "ai_service/managers/file_pipeline_manager.h"
#include "ai_service/models/file_pipeline.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::managers {

class FileDataManagerWithPipeline : public FileDataManager {
 public:
  // Over the process-wide stores (the pipeline store opens its database on first use).
  FileDataManagerWithPipeline();
  // Over the given ones; all must outlive the facade.
  FileDataManagerWithPipeline(FileQueueManager& file_queue_manager, FileProgressManager& file_progress_manager,
                              FilePipelineManager& file_pipeline_manager, ai_service_common::utils::Logger& log,
                              FailureReportAttempts& report_attempts);

  // Queues the not_started rows of the highest not_started priority, oldest first, at most
  // `max_files` rows, grouped into one file task per file (its kinds from all its rows,
  // type and payload from its first row), in one add_files_to_queue. Returns the number of
  // files queued: 0 when there were no rows or the queue refused the batch. Rows keep their
  // status. Never raises: an error is logged ("Failed to load pipeline tasks to queue: ")
  // and answered 0.
  int load_pipeline_tasks_to_queue(std::int64_t max_files);

  // Writes `status` into the row (file_uuid, task_type), clearing its error message, unless
  // the row was scheduled again since this round took it (it then stays not_started). The
  // store logs its own failures; nothing is raised or answered.
  void update_pipeline_task_status(const std::string& file_uuid, models::FileTaskType task_type,
                                   models::PipelineStatus status);

  // Settles the row of every (file, kind) of `files` from its progress: completed (also when
  // the pair has no progress record, which is logged), failed (logged), else left
  // not_started and no longer taken (FilePipelineManager::release_task).
  // Returns (success_count, fail_count) of the updates asked for; (0, 0) after an error,
  // which is logged ("Failed to update pipeline task status: ") and not raised.
  std::pair<int, int> update_pipeline_status_for_files(const std::vector<FileTaskWrapper>& files);

  // The base's end of a round with the rows settled after the completion marks and before
  // the progress wipe. Never raises ("Failed to clean finished files: " is logged).
  void clean_finished_files(const std::vector<FileTaskWrapper>& files) override;

 protected:
  // Settles the rows (update_pipeline_status_for_files).
  void before_progress_wipe(const std::vector<FileTaskWrapper>& files) override;

  FilePipelineManager& file_pipeline_manager_;
};

}  // namespace ai_service::managers
