/*
 * Tracks how far each file has come, with one record per task kind, in a mapping that a holder
 * guards and ties to a file in the given folder. Every status change passes through set_one inside
 * the holder's locked_update, so a batch is handled in one locked step, while lookups run under
 * the lock and hand out copies. A failed or cancelled record refuses further changes until it is
 * deleted, and the public setters differ mainly in how they treat such a refusal: they return it,
 * log it or throw.
 */
#include "ai_service/managers/file_progress_manager.h"

#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/record/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ai_service::managers {
namespace {

using ai_service_common::record::Timestamp;
using models::FileIndexStatus;
using models::FileProgress;
using models::FileProgresses;
using models::FileProgressMapping;
using models::FileProgressStatus;
using models::FileTaskBase;
using models::FileTaskType;
using models::UuidType;

// COMPLETED is left out on purpose of set_one's restart handling: a completed record may go back
// to IN_PROGRESS.
bool is_final(FileProgressStatus status) {
  return status == FileProgressStatus::FAILED || status == FileProgressStatus::CANCELLED;
}

// "{image_ocr, image_caption}".
std::string tasks_text(const models::FileTaskTypeSet& tasks) {
  std::vector<std::string_view> values;
  for (const auto task : tasks) values.push_back(models::to_string(task));
  // Doubled braces print as literal ones and the inner pair takes the list, so an empty set gives
  // "{}".
  return fmt::format("{{{}}}", fmt::join(values, ", "));
}

}  // namespace

FileProgressManager::FileProgressManager(std::filesystem::path folder, bool ignore_load_failed,
                                         ai_service_common::utils::Logger& log, Now now)
    : holder_(std::move(folder), std::string(kFileProgressFileName), ignore_load_failed), log_(log), now_(std::move(now)) {}

bool FileProgressManager::is_file_progress_exists(const std::string& file_id) const {
  return locked([&](const FileProgressMapping& records) { return records.file_progress_mapping.count(file_id) != 0; });
}

// Returns a copy of the whole mapping, so the caller can walk it without the lock but does not see
// later changes.
ai_service_common::record::OrderedMap<FileProgresses> FileProgressManager::file_progress_mapping() const {
  return locked([](const FileProgressMapping& records) { return records.file_progress_mapping; });
}

std::optional<FileProgresses> FileProgressManager::get_file_progresses(const std::string& file_id) const {
  return locked([&](const FileProgressMapping& records) -> std::optional<FileProgresses> {
    const auto it = records.file_progress_mapping.find(file_id);
    if (it == records.file_progress_mapping.end()) return std::nullopt;
    return it->second;
  });
}

// Changes `records` in place, so it must be called from within locked_update. False means a
// refusal: the file is unknown and may not be created, or its record is final. A task set of the
// wrong size throws instead.
bool FileProgressManager::set_one(FileProgressMapping& records, const FileTaskBase& file, FileProgressStatus status,
                                  std::optional<FileIndexStatus> index_status,
                                  const std::optional<std::string>& process_flow, bool create_if_not_exists) {
  // Files identified by a generated path are not tracked. Answering true makes callers treat them
  // as handled, so set_each neither throws nor logs for them.
  if (file.uuid_type == UuidType::GENERATED_FILE_PATH) return true;
  auto& files = records.file_progress_mapping;
  auto entry = files.find(file.uuid);
  if (entry == files.end()) {
    if (!create_if_not_exists) return false;
    entry = files.emplace(file.uuid, FileProgresses{}).first;
  }
  if (file.tasks.size() != 1) {
    throw std::invalid_argument(fmt::format("Expect only one task type for file {}, got {}, file={}", file.uuid,
                                            tasks_text(file.tasks),
                                            ai_service_common::record::dump_compact(ai_service_common::record::to_json(file))));
  }
  // The size check above guarantees one element; with an empty set this would dereference the end
  // iterator.
  const FileTaskType kind = *file.tasks.begin();
  // Read once, so a record that starts now has equal start and last-update times.
  const Timestamp now = now_();
  auto& kinds = entry->second.task_progress_map;
  auto record = kinds.find(kind);
  // A missing kind record is made whatever create_if_not_exists says.
  if (record == kinds.end()) {
    FileProgress made;
    made.last_update_timestamp = now;
    record = kinds.emplace(kind, std::move(made)).first;
  }
  FileProgress& progress = record->second;
  // Tested before any field is written, so a refused update leaves the times and the flow as they
  // were.
  if (is_final(progress.status)) return false;
  // SUCCESS is not stored and does not erase an earlier problem: a record holding another index
  // status keeps it when SUCCESS arrives.
  if (index_status && *index_status != FileIndexStatus::SUCCESS) progress.index_status = index_status;
  // Only a round's end completes a record, just before it clears them all: a task starting
  // on a completed record is a new run after a restart cut that end short, and lists its
  // own steps, not the finished run's.
  if (status == FileProgressStatus::IN_PROGRESS && progress.status == FileProgressStatus::COMPLETED) {
    progress.process_flow.clear();
  }
  progress.status = status;
  // Repeating IN_PROGRESS restarts the clock, so the start time is that of the latest start, not
  // the first.
  if (status == FileProgressStatus::IN_PROGRESS) progress.start_timestamp = now;
  progress.last_update_timestamp = now;
  // A step is listed once: after a restart the interrupted round's steps run again on the
  // same record, and listing them again would make the flow (and the index data that
  // carries it) grow with every restart.
  if (process_flow && !process_flow->empty() && std::ranges::find(progress.process_flow, *process_flow) == progress.process_flow.end()) {
    progress.process_flow.push_back(*process_flow);
  }
  return true;
}

bool FileProgressManager::set_file_progress(const FileTaskBase& file, FileProgressStatus status,
                                            std::optional<FileIndexStatus> index_status,
                                            std::optional<std::string> process_flow, bool create_if_not_exists) {
  return holder_.locked_update([&](FileProgressMapping& records) {
    return set_one(records, file, status, index_status, process_flow, create_if_not_exists);
  });
}

std::vector<bool> FileProgressManager::set_each_file_progress(const std::vector<FileTaskBase>& files,
                                                              FileProgressStatus status,
                                                              const std::optional<std::string>& process_flow) {
  // answers[i] belongs to files[i]. As creation is allowed, false here means that the record was
  // already failed or cancelled.
  return holder_.locked_update([&](FileProgressMapping& records) {
    std::vector<bool> answers;
    answers.reserve(files.size());
    for (const auto& file : files) answers.push_back(set_one(records, file, status, std::nullopt, process_flow, true));
    return answers;
  });
}

bool FileProgressManager::set_file_all_progress(const FileTaskBase& file, FileProgressStatus status,
                                                std::optional<FileIndexStatus> index_status,
                                                std::optional<std::string> process_flow) {
  // Wraps the single file in a one-element array so that it can share the batch code; the pointer
  // is needed only during the call.
  const FileTaskBase* const one[] = {&file};
  return set_all_kinds(one, status, index_status, process_flow);
}

bool FileProgressManager::set_all_kinds(std::span<const FileTaskBase* const> files, FileProgressStatus status,
                                        std::optional<FileIndexStatus> index_status,
                                        const std::optional<std::string>& process_flow) {
  return holder_.locked_update([&](FileProgressMapping& records) {
    bool any_set = false;
    for (const FileTaskBase* file : files) {
      // Each step sees the file with one kind; the caller's file task keeps its own kinds.
      FileTaskBase one_kind = *file;
      // Goes through every kind in the enum, not just those of the file. An unknown file is left
      // alone because creation is off, but a known file that had only an image_ocr record ends up
      // with one for each kind.
      for (const auto& entry : ai_service_common::record::enum_entries<FileTaskType>()) {
        one_kind.tasks = {entry.member};
        if (set_one(records, one_kind, status, index_status, process_flow, false)) any_set = true;
      }
    }
    // True as soon as one kind of one file accepted the change; false for an empty list, or when
    // every file is unknown or final in all kinds.
    return any_set;
  });
}

void FileProgressManager::set_each(std::span<const Update> updates, FileProgressStatus status,
                                   bool ignore_already_failed) {
  holder_.locked_update([&](FileProgressMapping& records) {
    for (const auto& update : updates) {
      // Creation is on, so the only refusal that gets past this line is a record already failed or
      // cancelled.
      if (set_one(records, *update.file, status, update.index_status, std::nullopt, true)) continue;
      if (!ignore_already_failed) {
        // Ends the batch at the first refusal, so the updates after it are not tried.
        throw std::invalid_argument(fmt::format("Failed to set file progress for {}", update.file->uuid));
      }
      log_.info("Set file {} to {} failed, ignore it", update.file->uuid, models::to_string(status));
    }
  });
}

void FileProgressManager::set_files_progress_by_failure_details(
    const std::vector<models::FileFailureDetail>& failed_file_list, bool ignore_already_failed) {
  // Each update points into the caller's list instead of copying the file, which works because
  // set_each finishes before this method returns.
  std::vector<Update> updates;
  updates.reserve(failed_file_list.size());
  for (const auto& detail : failed_file_list) updates.push_back({&detail.file, detail.status});
  set_each(updates, FileProgressStatus::FAILED, ignore_already_failed);
}

// Removes the records of all kinds for this file, which also lets a failed or cancelled file start
// afresh.
void FileProgressManager::delete_file_progress(const std::string& file_id) {
  holder_.locked_update([&](FileProgressMapping& records) { records.file_progress_mapping.erase(file_id); });
}

void FileProgressManager::delete_all_file_progress() {
  holder_.locked_update([](FileProgressMapping& records) { records.file_progress_mapping.clear(); });
}

}  // namespace ai_service::managers
