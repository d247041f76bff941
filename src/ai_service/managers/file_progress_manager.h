// How far the indexing of each file has come, per task kind: one models::FileProgress per
// (file, task kind), keyed by the file task's uuid and the kind, held in memory and rewritten
// whole to <folder>/file_progress.json after every change, so that the progress of an
// interrupted run is found again after a restart.
//
// FAILED and CANCELLED are final: a record that has one is never changed again and goes only
// with its file's entry. Files of uuid type GENERATED_FILE_PATH never get records; every
// setter reports success for them. Both maps keep the order in which keys were first entered.
//
// Every change is all or nothing: one that is refused part-way or whose save fails leaves
// the records in memory and the file as they were.
//
// Thread safety: thread-safe. One lock (not re-entrant) guards the records; every change
// holds it from its start to the end of the file rewrite, and every read takes it and returns
// a copy. Ownership: everything returned is the caller's own copy.
#pragma once

#include "ai_service/models/file_progress.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/task_result.h"
#include "ai_service_common/record/timestamp.h"
#include "ai_service_common/utils/config_wrapper.h"
#include "ai_service_common/utils/logger.h"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::managers {

inline constexpr std::string_view kFileProgressFileName = "file_progress.json";

class FileProgressManager {
 public:
  // The local date and time stamped on records.
  using Now = std::function<ai_service_common::record::Timestamp()>;

  // Loads <folder>/file_progress.json when it exists. A file that does not load raises
  // StateFileLoadError naming it (ConfigWrapper), unless `ignore_load_failed`: then the store starts empty and the file is replaced
  // at the first save. `log` must outlive the store.
  FileProgressManager(std::filesystem::path folder, bool ignore_load_failed, ai_service_common::utils::Logger& log,
                      Now now = &ai_service_common::record::Timestamp::now);
  FileProgressManager(const FileProgressManager&) = delete;
  FileProgressManager& operator=(const FileProgressManager&) = delete;

  bool is_file_progress_exists(const std::string& file_id) const;
  // Every file's records, in entry order.
  ai_service_common::record::OrderedMap<models::FileProgresses> file_progress_mapping() const;
  // The file's records, or nullopt when it has none.
  std::optional<models::FileProgresses> get_file_progresses(const std::string& file_id) const;

  // Sets the record of the file's one task kind to `status` and returns true, creating the
  // file's entry (unless `create_if_not_exists` is false: then false for a file without
  // one) and the kind's record as needed. An index status other than SUCCESS is stored, a
  // non-empty process flow text appended unless the flow lists it already (a step run again
  // after a restart; IN_PROGRESS on a COMPLETED record starts a new flow), the last update
  // (and for IN_PROGRESS the start) stamped. A final record is left alone: false. A file
  // task without exactly one task kind raises std::invalid_argument "Expect only one task
  // type for file <id>, got ...".
  // Saves the file whenever it returns.
  bool set_file_progress(const models::FileTaskBase& file, models::FileProgressStatus status,
                         std::optional<models::FileIndexStatus> index_status = std::nullopt,
                         std::optional<std::string> process_flow = std::nullopt, bool create_if_not_exists = true);

  // set_file_progress(file, status, std::nullopt, process_flow) for each file in order,
  // with one save at the end instead of one per file; returns the answers in file order.
  // An error leaves every record as it was (nothing of the batch is kept).
  std::vector<bool> set_each_file_progress(const std::vector<models::FileTaskBase>& files,
                                           models::FileProgressStatus status,
                                           const std::optional<std::string>& process_flow);

  // Sets every one of the eleven task kinds of a file that already has records, in
  // declaration order, as set_file_progress without creating the file's entry; `file`'s own
  // task kinds do not matter. True when at least one kind was set: false for a file without
  // records or whose records are all final.
  bool set_file_all_progress(const models::FileTaskBase& file, models::FileProgressStatus status,
                             std::optional<models::FileIndexStatus> index_status = std::nullopt,
                             std::optional<std::string> process_flow = std::nullopt);

  // set_file_all_progress for each file, in one change with one save: a refusal or a failed
  // save leaves every file's records as they were, and no change of another caller (a
  // round's mark) can fall between two files. True when at least one kind of one file was
  // set. The cancelling path, for one file or several.
  template <std::ranges::input_range Files>
    requires std::derived_from<std::ranges::range_value_t<Files>, models::FileTaskBase>
  bool set_files_all_progress(const Files& files, models::FileProgressStatus status,
                              std::optional<models::FileIndexStatus> index_status = std::nullopt,
                              std::optional<std::string> process_flow = std::nullopt) {
    std::vector<const models::FileTaskBase*> each;
    for (const auto& file : files) each.push_back(&file);
    return set_all_kinds(each, status, index_status, process_flow);
  }

  // Marks each detail's file FAILED with the detail's status as index status, in list order.
  // A final record: with `ignore_already_failed` logged ("Set file <uuid> to failed failed,
  // ignore it") and skipped; otherwise std::invalid_argument "Failed to set file progress
  // for <uuid>", and nothing changes, in memory or in the file.
  void set_files_progress_by_failure_details(const std::vector<models::FileFailureDetail>& failed_file_list,
                                             bool ignore_already_failed = false);

  // Sets each file (one task kind each) to `status` with `index_status`, as above.
  template <std::ranges::input_range Files>
    requires std::derived_from<std::ranges::range_value_t<Files>, models::FileTaskBase>
  void set_files_progress(const Files& files, models::FileProgressStatus status,
                          std::optional<models::FileIndexStatus> index_status = std::nullopt,
                          bool ignore_already_failed = false) {
    std::vector<Update> updates;
    for (const auto& file : files) updates.push_back({&file, index_status});
    set_each(updates, status, ignore_already_failed);
  }

  // Removes the file's records; an id without records is no error. Saves.
  void delete_file_progress(const std::string& file_id);
  // Removes every record. Saves.
  void delete_all_file_progress();

  // <folder>/file_progress.json.
  std::filesystem::path config_path() const { return holder_.config_path(); }

  // Changes whenever the records may have changed, never repeats and never matches another
  // store's: a reply built from a copy of the records stays valid while it is unchanged.
  // Read without the lock; a read takes no new stamp.
  std::uint64_t change_stamp() const noexcept { return holder_.change_stamp(); }

 private:
  struct Update {
    const models::FileTaskBase* file;
    std::optional<models::FileIndexStatus> index_status;
  };

  // The single-kind step, with the lock held; saves nothing.
  bool set_one(models::FileProgressMapping& records, const models::FileTaskBase& file,
               models::FileProgressStatus status, std::optional<models::FileIndexStatus> index_status,
               const std::optional<std::string>& process_flow, bool create_if_not_exists);
  void set_each(std::span<const Update> updates, models::FileProgressStatus status, bool ignore_already_failed);
  // Every kind of each file, in one change and one save.
  bool set_all_kinds(std::span<const models::FileTaskBase* const> files, models::FileProgressStatus status,
                     std::optional<models::FileIndexStatus> index_status,
                     const std::optional<std::string>& process_flow);

  template <class Fn>
  decltype(auto) locked(Fn&& fn) const {
    return holder_.with_lock(std::forward<Fn>(fn));
  }

  // Mutable: reads of a const store still take the holder's lock.
  mutable ai_service_common::utils::ConfigWrapper<models::FileProgressMapping> holder_;
  ai_service_common::utils::Logger& log_;
  Now now_;
};

}  // namespace ai_service::managers
