// The file-data facade: how the scheduler reaches the file queue and the progress store. It
// takes a round's files from the queue, marks the files of a task that failed as a whole,
// and closes every round:
//
//   auto facade = get_file_data_manager(frontend == ServiceFrontend::ONDREL);
//   auto files = facade->get_files_from_queue(std::min(max_files_one_run, max_queue_size));
//   ... run the round's tasks ...
//   get_file_data_manager(...)->clean_finished_files(files);
//
// The end of a round, in this order: report the failed and cancelled (file, task kind) pairs
// of queued files to the receiver (one post per orla_id); mark every other pair of the
// round's files completed; delete every progress record; take the round's task kinds off
// the round's files in the queue (a file leaves the queue once no kind is left, so a kind
// queued for it while the round ran is kept for the next round).
//
// Progress is set one task kind per call: a file that carries several kinds, or none, is
// marked as one-kind copies (none as unknown_task_type), because the progress store accepts
// only single-kind files.
//
// A failure report that cannot be delivered ends the clean-up, so the round's files stay
// queued with their progress and the next round reports again; but a report whose pairs
// have already failed to go out in FailureReportAttempts::kMaxConsecutiveFailures
// consecutive clean-ups, or that is refused in a way no retry can change (a logic error:
// invalid argument, unsupported frontend, not implemented), is dropped with an error line
// naming its pairs, and the clean-up goes on.
//
// Thread safety: a facade keeps no state of its own and takes no lock; the stores behind it
// are thread-safe. It is meant for the scheduler thread: make one per use and drop it.
// Ownership: the stores, the log and the attempt counter it is built with must outlive it;
// everything it returns is the caller's own copy.
#pragma once

#include "ai_service/managers/failure_report_attempts.h"
#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/task_result.h"
#include "ai_service_common/utils/logger.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::managers {

class FileDataManager {
 public:
  // Over the process-wide queue, progress store, main log and attempt counter.
  FileDataManager();
  // Over the given ones (tests, or a scheduler built on stores of its own); all must
  // outlive the facade.
  FileDataManager(FileQueueManager& file_queue_manager, FileProgressManager& file_progress_manager,
                  ai_service_common::utils::Logger& log, FailureReportAttempts& report_attempts);
  virtual ~FileDataManager() = default;
  FileDataManager(const FileDataManager&) = delete;
  FileDataManager& operator=(const FileDataManager&) = delete;

  // The queued files in queue order, as new wrappers; only the first `limit` when it is
  // given and above 0.
  virtual std::vector<FileTaskWrapper> get_files_from_queue(std::optional<std::int64_t> limit = std::nullopt);

  // Queues `files`; true when the queue took them all. Any refusal of the queue is logged
  // as the warning "Some files may already be queued: <error>" and answered false (what
  // the queue keeps of a refused list is its own rule).
  virtual bool add_files_to_queue(const std::vector<FileTaskWrapper>& files);

  // Removes the files; ids that are not queued are skipped. Queue errors pass on.
  virtual void delete_files_from_queue(const std::vector<std::string>& file_ids);

  // Takes from each file's queue entry the task kinds that `files` carries for it, and
  // removes an entry that is left with none (also one that had none). Files not queued are
  // skipped. One save of the queue. Queue errors pass on.
  virtual void delete_finished_tasks_from_queue(const std::vector<FileTaskWrapper>& files);

  // Empties the queue (its capacity stays). Queue errors pass on.
  virtual void clear_queue();

  // A new wrapper of the queued file, or nullopt when it is not queued.
  virtual std::optional<FileTaskWrapper> get_file_by_id(const std::string& file_id);

  // The progress record of (file_id, task_type), or nullopt when there is none.
  virtual std::optional<models::FileProgress> get_task_progress_info(const std::string& file_id,
                                                                     models::FileTaskType task_type);

  // Sets `file`'s progress to `status` with `process_flow` appended (records are created as
  // needed); the store's answer is dropped. A file with several task kinds, or none, is set
  // kind by kind (none as unknown_task_type), in one save. Store errors pass on.
  virtual void set_file_progress(const models::FileTaskBase& file, models::FileProgressStatus status,
                                 const std::string& process_flow = "scheduler_completion");

  // Sets every file to `status` with `index_status`, one task kind per call as above. A
  // final record is logged and skipped when `ignore_already_failed`, else the store's
  // std::invalid_argument passes on. The scheduler's mark for a task that failed as a
  // whole: (files, FAILED, TASK_LEVEL_FAILED).
  virtual void set_files_progress(const std::vector<models::FileTaskBase>& files, models::FileProgressStatus status,
                                  models::FileIndexStatus index_status, bool ignore_already_failed = true);
  // The same for any range of file tasks (a task record's file set, wrappers).
  template <std::ranges::input_range Files>
    requires std::derived_from<std::ranges::range_value_t<Files>, models::FileTaskBase> &&
             (!std::same_as<std::remove_cvref_t<Files>, std::vector<models::FileTaskBase>>)
  void set_files_progress(const Files& files, models::FileProgressStatus status, models::FileIndexStatus index_status,
                          bool ignore_already_failed = true) {
    std::vector<models::FileTaskBase> bases;
    for (const auto& file : files) bases.emplace_back(static_cast<const models::FileTaskBase&>(file));
    set_files_progress(bases, status, index_status, ignore_already_failed);
  }

  // Marks each detail's file FAILED with the detail's status, one task kind per call as
  // above; final records are logged and skipped when `ignore_already_failed`, else the
  // store's std::invalid_argument passes on. For a task's per-file failures.
  virtual void set_files_progress_by_failure_details(const std::vector<models::FileFailureDetail>& failed_file_list,
                                                     bool ignore_already_failed = true);

  // Deletes every progress record of every file.
  virtual void delete_all_progress();

  // Every (file, kind) pair whose progress is failed or cancelled, files in the progress
  // store's order and kinds in declaration order; queued or not, of this round or not.
  virtual std::vector<FailedFile> collect_failed_files();

  // Reports the pairs of still-queued files to the receiver: per orla_id (first appearance
  // order) one list of content-less index data records, posted through
  // DatabaseConnectionManager::post_files. A pair whose file is not queued is logged
  // ("File <id> not found in file queue.") and not reported. Raises what building a record
  // or the delivery raises, unless the report is dropped (see the top of this file); the
  // lists after a raising one are not posted.
  virtual void post_failed_files_to_database(const std::vector<FailedFile>& failed_files);

  // Marks every pair of `files` that is not failed or cancelled COMPLETED with the process
  // flow "scheduler_completion", all in one save of the store. Never raises: an error is
  // logged ("Failed to update file completion status: "); a failed save leaves the
  // marks unset, in memory as in the file.
  virtual void update_file_completion_status(const std::vector<FileTaskWrapper>& files);

  // The end of a round over the round's files (the list get_files_from_queue gave): see the
  // top of this file. Never raises: an error ends it at its step and is logged ("Failed to
  // clean finished files: "). An empty list does nothing.
  virtual void clean_finished_files(const std::vector<FileTaskWrapper>& files);

 protected:
  // The steps of clean_finished_files, in order; raises what a step raises.
  void end_round(const std::vector<FileTaskWrapper>& files);
  // Runs in end_round after the completion marks and before the progress wipe, so it sees
  // the round's final progress; nothing here.
  virtual void before_progress_wipe(const std::vector<FileTaskWrapper>& files);

  FileQueueManager& file_queue_manager_;
  FileProgressManager& file_progress_manager_;
  ai_service_common::utils::Logger& log_;
  FailureReportAttempts& report_attempts_;
};

// A new facade at every call over the process-wide stores: the pipeline facade
// (FileDataManagerWithPipeline, file_data_manager_with_pipeline.h) when `use_pipeline`,
// else a plain FileDataManager. The caller owns it.
std::unique_ptr<FileDataManager> get_file_data_manager(bool use_pipeline = false);

}  // namespace ai_service::managers
