/*
 * Ties the file queue to the pipeline's stored tasks at both ends of a round. Loading takes
 * not-started rows from the pipeline manager, folds them into one file task per file and queues
 * these. At the end of a round the inherited steps run, and a hook among them copies each (file,
 * kind) outcome from the progress store back to its pipeline row. The hook depends on that order,
 * since the progress it reads is deleted right after it.
 */
#include "ai_service/managers/file_data_manager_with_pipeline.h"

#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/utils/exception_trace.h"

#include <algorithm>

namespace ai_service::managers {
namespace {

using ai_service_common::record::enum_value;
using ai_service_common::utils::current_exception_trace;
using models::FileProgressStatus;
using models::PipelineStatus;

}  // namespace

FileDataManagerWithPipeline::FileDataManagerWithPipeline()
    : FileDataManager(), file_pipeline_manager_(get_file_pipeline_manager()) {}

FileDataManagerWithPipeline::FileDataManagerWithPipeline(FileQueueManager& file_queue_manager,
                                                         FileProgressManager& file_progress_manager,
                                                         FilePipelineManager& file_pipeline_manager,
                                                         ai_service_common::utils::Logger& log,
                                                         FailureReportAttempts& report_attempts)
    : FileDataManager(file_queue_manager, file_progress_manager, log, report_attempts),
      file_pipeline_manager_(file_pipeline_manager) {}

// Returns the number of files queued, not of rows: three rows for two files give 2. No rows, a
// refused add and an exception all give 0, so the caller learns which it was only from the log.
int FileDataManagerWithPipeline::load_pipeline_tasks_to_queue(std::int64_t max_files) {
  try {
    const auto rows = file_pipeline_manager_.take_not_started_tasks_by_priority(max_files);
    if (rows.empty()) return 0;
    for (const auto& row : rows) {
      log_.info("not_started_task-> uuid: {}, task: {}", row.file_uuid, enum_value(row.task));
    }
    // One file task per file, in the order of its first row, which gives its type and payload.
    std::vector<FileTaskWrapper> files;
    for (const auto& row : rows) {
      // Rows of one file need not be adjacent. Rows (f1, ocr), (f2, ocr), (f1, caption) become f1
      // with both kinds, then f2 with one; the type and payload of the third row are not looked
      // at.
      auto it = std::find_if(files.begin(), files.end(),
                             [&](const FileTaskWrapper& file) { return file.uuid == row.file_uuid; });
      if (it == files.end()) {
        models::FileTaskBase file;
        file.uuid = row.file_uuid;
        file.uuid_type = models::UuidType::KESTROVA_CONTENT_UUID;
        file.type = row.file_type;
        file.payload = row.payload;
        files.emplace_back(std::move(file), &file_queue_manager_);
        // Growing the vector may invalidate its iterators, so the new element is fetched again
        // before its kind is inserted.
        it = std::prev(files.end());
      }
      it->tasks.insert(row.task);
    }
    return add_files_to_queue(files) ? static_cast<int>(files.size()) : 0;
  } catch (const std::exception& error) {
    log_.error("Failed to load pipeline tasks to queue: {}\\n{}", error.what(), current_exception_trace());
    return 0;
  }
}

void FileDataManagerWithPipeline::update_pipeline_task_status(const std::string& file_uuid,
                                                              models::FileTaskType task_type, PipelineStatus status) {
  file_pipeline_manager_.settle_task_status(file_uuid, task_type, status);
}

// Counts pairs, not files: one file with a completed, a failed and a cancelled kind gives {1, 1},
// as released pairs are in neither count. An error stops the loop at that pair and is not passed
// on, so the end of the round continues after it.
std::pair<int, int> FileDataManagerWithPipeline::update_pipeline_status_for_files(
    const std::vector<FileTaskWrapper>& files) {
  int success_count = 0;
  int fail_count = 0;
  try {
    for (const auto& file : files) {
      for (const auto kind : file.tasks) {
        const auto progress = get_task_progress_info(file.uuid, kind);
        // The completion step logs a failed save instead of raising, so a pair can get here
        // without a record.
        if (!progress) {
          log_.error("No progress info found for task {} of file {}, assuming success", enum_value(kind), file.uuid);
          update_pipeline_task_status(file.uuid, kind, PipelineStatus::COMPLETED);
          ++success_count;
        } else if (progress->status == FileProgressStatus::COMPLETED) {
          update_pipeline_task_status(file.uuid, kind, PipelineStatus::COMPLETED);
          ++success_count;
        } else if (progress->status == FileProgressStatus::FAILED) {
          update_pipeline_task_status(file.uuid, kind, PipelineStatus::FAILED);
          ++fail_count;
          log_.error("update task {} of file {} to FAILED status in pipeline database", enum_value(kind), file.uuid);
        } else {
          // Cancelled or unfinished: the row stays not_started, so a later load queues it
          // again, and the round's take of it ends here.
          file_pipeline_manager_.release_task(file.uuid, kind);
        }
      }
    }
  } catch (const std::exception& error) {
    log_.error("Failed to update pipeline task status: {}\\n{}", error.what(), current_exception_trace());
    return {0, 0};
  }
  return {success_count, fail_count};
}

void FileDataManagerWithPipeline::clean_finished_files(const std::vector<FileTaskWrapper>& files) {
  if (files.empty()) return;
  try {
    // An undelivered failure report raises before the hook is reached, so no pipeline row is
    // settled while the round's files are still queued for another try.
    end_round(files);
  } catch (const std::exception& error) {
    log_.error("Failed to clean finished files: {}\\n{}", error.what(), current_exception_trace());
  }
}

void FileDataManagerWithPipeline::before_progress_wipe(const std::vector<FileTaskWrapper>& files) {
  // Reads the completion marks just made, so it must come after them and before the wipe.
  update_pipeline_status_for_files(files);
}

// The facade that closes a round may be a different object from the one that loaded it, as both
// work on the process-wide stores. It must be made with the same flag, though: the plain facade's
// hook does nothing, so pipeline rows would stay unsettled.
std::unique_ptr<FileDataManager> get_file_data_manager(bool use_pipeline) {
  if (use_pipeline) return std::make_unique<FileDataManagerWithPipeline>();
  return std::make_unique<FileDataManager>();
}

}  // namespace ai_service::managers
