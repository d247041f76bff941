#include "ai_service/managers/file_data_manager.h"

#include "ai_service/managers/database_connection_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/models/index_data.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/utils/exception_trace.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace ai_service::managers {
namespace {

using ai_service_common::record::enum_value;
using ai_service_common::utils::current_exception_trace;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskBase;
using models::FileTaskType;

constexpr std::string_view kCompletionFlow = "scheduler_completion";

// The progress store takes one task kind per file task: a file with several kinds becomes
// one copy per kind, a file with none one copy for unknown_task_type, so that no failure is
// lost to the store's refusal.
std::vector<FileTaskBase> one_kind_copies(const FileTaskBase& file) {
  if (file.tasks.size() == 1) return {file};
  if (file.tasks.empty()) {
    FileTaskBase copy = file;
    copy.tasks = {FileTaskType::UNKNOWN_TASK_TYPE};
    return {copy};
  }
  std::vector<FileTaskBase> copies;
  for (const auto kind : file.tasks) {
    FileTaskBase copy = file;
    copy.tasks = {kind};
    copies.push_back(std::move(copy));
  }
  return copies;
}

std::string describe(const std::vector<FailedFile>& pairs) {
  std::vector<std::string> parts;
  for (const auto& [id, kind] : pairs) parts.push_back(fmt::format("({}, {})", id, enum_value(kind)));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// One orla_id's failure report and the pairs it carries.
struct Report {
  std::optional<std::string> orla_id;
  models::IndexDataList data;
  std::vector<FailedFile> pairs;
};

// Decides about a report of `pairs` that failed with `error`: true when it is to be dropped
// (logged here), false when the error is to end the clean-up so that a later round retries.
// A logic error cannot pass on a retry: an invalid argument (an unsupported frontend, an
// unknown collection, no receiver address, an absent orla_id, a file gone from the queue)
// or a sender that does not implement the call. Anything else (a transport or receiver
// failure, which the senders raise as runtime errors) may be an outage, retried until the
// pairs have failed kMaxConsecutiveFailures times in a row.
bool give_up_report(FailureReportAttempts& attempts, ai_service_common::utils::Logger& log,
                    const std::optional<std::string>& orla_id, const std::vector<FailedFile>& pairs,
                    const std::exception& error) {
  const bool exhausted = attempts.record_failure(pairs);
  const bool cannot_pass = dynamic_cast<const std::logic_error*>(&error) != nullptr;
  if (!exhausted && !cannot_pass) return false;
  const std::string reason =
      cannot_pass ? "refused" : fmt::format("failed {} times in a row", FailureReportAttempts::kMaxConsecutiveFailures);
  log.error("Dropped the failure report for orla_id {} ({}): {}. Pairs not reported: {}", orla_id.value_or("None"),
            reason, error.what(), describe(pairs));
  return true;
}

}  // namespace

FileDataManager::FileDataManager()
    : FileDataManager(get_file_queue_manager(), get_file_progress_manager(), utils::logger::get_scheduler_logger(),
                      get_failure_report_attempts()) {}

FileDataManager::FileDataManager(FileQueueManager& file_queue_manager, FileProgressManager& file_progress_manager,
                                 ai_service_common::utils::Logger& log, FailureReportAttempts& report_attempts)
    : file_queue_manager_(file_queue_manager),
      file_progress_manager_(file_progress_manager),
      log_(log),
      report_attempts_(report_attempts) {}

std::vector<FileTaskWrapper> FileDataManager::get_files_from_queue(std::optional<std::int64_t> limit) {
  auto files = file_queue_manager_.get_files();
  if (limit && *limit > 0 && static_cast<std::size_t>(*limit) < files.size()) {
    files.erase(files.begin() + *limit, files.end());
  }
  return files;
}

bool FileDataManager::add_files_to_queue(const std::vector<FileTaskWrapper>& files) {
  try {
    file_queue_manager_.add_files(files);
    return true;
  } catch (const std::exception& error) {
    log_.warning("Some files may already be queued: {}", error.what());
    return false;
  }
}

void FileDataManager::delete_files_from_queue(const std::vector<std::string>& file_ids) {
  file_queue_manager_.delete_files(file_ids);
}

void FileDataManager::delete_finished_tasks_from_queue(const std::vector<FileTaskWrapper>& files) {
  file_queue_manager_.delete_file_tasks(files);
}

void FileDataManager::clear_queue() { file_queue_manager_.clear_files(); }

std::optional<FileTaskWrapper> FileDataManager::get_file_by_id(const std::string& file_id) {
  return file_queue_manager_.get_file(file_id);
}

std::optional<models::FileProgress> FileDataManager::get_task_progress_info(const std::string& file_id,
                                                                            FileTaskType task_type) {
  auto progresses = file_progress_manager_.get_file_progresses(file_id);
  if (!progresses) return std::nullopt;
  const auto it = progresses->task_progress_map.find(task_type);
  if (it == progresses->task_progress_map.end()) return std::nullopt;
  return std::move(it->second);
}

void FileDataManager::set_file_progress(const FileTaskBase& file, FileProgressStatus status,
                                        const std::string& process_flow) {
  file_progress_manager_.set_each_file_progress(one_kind_copies(file), status, process_flow);
}

void FileDataManager::set_files_progress(const std::vector<FileTaskBase>& files, FileProgressStatus status,
                                         FileIndexStatus index_status, bool ignore_already_failed) {
  std::vector<FileTaskBase> single;
  for (const auto& file : files) {
    for (auto& one : one_kind_copies(file)) single.push_back(std::move(one));
  }
  file_progress_manager_.set_files_progress(single, status, index_status, ignore_already_failed);
}

void FileDataManager::set_files_progress_by_failure_details(
    const std::vector<models::FileFailureDetail>& failed_file_list, bool ignore_already_failed) {
  std::vector<models::FileFailureDetail> single;
  for (const auto& detail : failed_file_list) {
    for (auto& one : one_kind_copies(detail.file)) single.emplace_back(std::move(one), detail.status);
  }
  file_progress_manager_.set_files_progress_by_failure_details(single, ignore_already_failed);
}

void FileDataManager::delete_all_progress() { file_progress_manager_.delete_all_file_progress(); }

std::vector<FailedFile> FileDataManager::collect_failed_files() {
  // One copy of the records serves every read of the walk.
  const auto mapping = file_progress_manager_.file_progress_mapping();
  std::vector<FailedFile> failed;
  for (const auto& [file_id, progresses] : mapping) {
    for (const auto& entry : ai_service_common::record::enum_entries<FileTaskType>()) {
      const auto it = progresses.task_progress_map.find(entry.member);
      if (it == progresses.task_progress_map.end()) continue;
      const auto status = it->second.status;
      if (status == FileProgressStatus::FAILED || status == FileProgressStatus::CANCELLED) {
        failed.emplace_back(file_id, entry.member);
      }
    }
  }
  return failed;
}

void FileDataManager::post_failed_files_to_database(const std::vector<FailedFile>& failed_files) {
  if (failed_files.empty()) return;
  report_attempts_.keep_only(failed_files);

  std::vector<Report> reports;  // in order of first appearance of their orla_id
  const auto report_of = [&](const std::optional<std::string>& orla_id) -> Report& {
    const auto it = std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.orla_id == orla_id; });
    if (it != reports.end()) return *it;
    return reports.emplace_back(Report{orla_id, {}, {}});
  };

  for (const auto& pair : failed_files) {
    const auto& [file_id, kind] = pair;
    const auto file = get_file_by_id(file_id);
    if (!file) {
      log_.error("File {} not found in file queue.", file_id);
      continue;
    }
    models::IndexData record;
    try {
      const auto progress = get_task_progress_info(file_id, kind);
      FileIndexStatus status = FileIndexStatus::TASK_LEVEL_FAILED;
      if (progress) {
        // A final record without an index status is still a failure: never reported as
        // success.
        status = progress->index_status.value_or(progress->status == FileProgressStatus::CANCELLED
                                                     ? FileIndexStatus::CANCELLED
                                                     : FileIndexStatus::UNKNOWN_ERROR);
      }
      record.permanent_id = file->get_index_uuid();
      // A file whose information could not be had is not asked for it again.
      record.indexed_sync_id = status == FileIndexStatus::API_GET_FILE_INFO_FAILED ? 0 : file->sync_id();
      record.status = status;
      record.file_task_type = kind;
    } catch (const std::exception& error) {
      if (!give_up_report(report_attempts_, log_, file->orla_id, {pair}, error)) throw;
      continue;
    }
    Report& report = report_of(file->orla_id);
    report.data.files.push_back(std::move(record));
    report.pairs.push_back(pair);
  }

  for (const auto& report : reports) {
    try {
      DatabaseConnectionManager::post_files(report.orla_id, report.data);
    } catch (const std::exception& error) {
      if (!give_up_report(report_attempts_, log_, report.orla_id, report.pairs, error)) throw;
      continue;
    }
    report_attempts_.forget(report.pairs);
    log_.info("Post {} failed files to database.", report.data.files.size());
  }
}

void FileDataManager::update_file_completion_status(const std::vector<FileTaskWrapper>& files) {
  try {
    const auto failed = collect_failed_files();
    const std::set<FailedFile> failed_set(failed.begin(), failed.end());
    std::vector<FileTaskBase> marks;
    for (const auto& file : files) {
      for (const auto kind : file.tasks) {
        if (failed_set.contains({file.uuid, kind})) continue;
        FileTaskBase& mark = marks.emplace_back(static_cast<const FileTaskBase&>(file));
        mark.tasks = {kind};
      }
    }
    if (marks.empty()) return;
    // One save for the whole round instead of one per pair.
    file_progress_manager_.set_each_file_progress(marks, FileProgressStatus::COMPLETED, std::string(kCompletionFlow));
    log_.info("Updated {} tasks to COMPLETED status in file progress", marks.size());
  } catch (const std::exception& error) {
    log_.error("Failed to update file completion status: {}\n{}", error.what(), current_exception_trace());
  }
}

void FileDataManager::clean_finished_files(const std::vector<FileTaskWrapper>& files) {
  if (files.empty()) return;
  try {
    end_round(files);
  } catch (const std::exception& error) {
    log_.error("Failed to clean finished files: {}\n{}", error.what(), current_exception_trace());
  }
}

void FileDataManager::end_round(const std::vector<FileTaskWrapper>& files) {
  const auto failed = collect_failed_files();
  if (!failed.empty()) post_failed_files_to_database(failed);
  update_file_completion_status(files);
  before_progress_wipe(files);
  delete_all_progress();
  delete_finished_tasks_from_queue(files);
}

void FileDataManager::before_progress_wipe(const std::vector<FileTaskWrapper>& /*files*/) {}

}  // namespace ai_service::managers
