// The persistent queue of files waiting to be indexed: one entry per file (keyed by its
// uuid) with the task kinds asked for it, in the order in which the files were first queued.
// The whole queue (a models::FileQueue) is held in memory and rewritten to
// <folder>/indexing_file_queue after every change.
//
// Users: the HTTP API adds, lists, reads and removes files; the scheduler (through the
// file-data facades) takes a round's files, adds the pipeline's files and removes a round's
// files at its end; the tasks (through FileTaskWrapper) read a file's path and sync id and
// set a path they produced.
//
// Thread safety: thread-safe. One lock (not re-entrant) guards the queue; every change holds
// it from its start to the end of the file rewrite, every read takes it and returns copies.
// Resolving a desktop-client file asks the FileInfoSource under that lock, so other queue
// calls wait for it (the source's time-out bounds the wait).
// Ownership: everything returned is the caller's own copy; wrappers handed out refer back to
// this queue for their path and sync id, so the queue must outlive them.
#pragma once

#include "ai_service/managers/file_info_source.h"
#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/file_queue.h"
#include "ai_service/models/file_task.h"
#include "ai_service_common/utils/config_wrapper.h"
#include "ai_service_common/utils/logger.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::managers {

inline constexpr std::string_view kFileQueueFileName = "indexing_file_queue";

class FileQueueManager {
 public:
  // Loads <folder>/indexing_file_queue when it exists. A file that does not load raises
  // StateFileLoadError naming it (ConfigWrapper), unless `ignore_load_failed`: then the queue starts empty with the default
  // capacity and the file is replaced at the first save. A queue without a file takes its
  // capacity from the max_queue_size setting (models::FileQueue); a loaded one keeps the
  // capacity stored in its file for good. `file_info` and `log` must outlive the queue.
  FileQueueManager(std::filesystem::path folder, bool ignore_load_failed, FileInfoSource& file_info,
                   ai_service_common::utils::Logger& log);
  FileQueueManager(const FileQueueManager&) = delete;
  FileQueueManager& operator=(const FileQueueManager&) = delete;

  // The number of queued files.
  std::size_t size() const;
  // The capacity that add_files checks against.
  std::int64_t max_queue_size() const;

  // Queues file tasks in request order, merging task kinds into files already queued (a
  // merge keeps the file's place and its other fields). Refusals:
  // - exceptions::FileQueueFullError (429) when the queued files plus every file task of
  //   the request exceed the capacity; nothing changes;
  // - exceptions::KeyExistsButNotMatchError (400) for a file queued with another uuid type,
  //   exceptions::KeyExistsButOrlaIdNotMatchError (501) for one queued under another
  //   orla_id: the file tasks before it stay queued;
  // - exceptions::FileAlreadyQueuedError (409) after the last file task when some file
  //   tasks asked for nothing new; its data (models::FilesAlreadyQueued) lists them as the
  //   request gave them, in request order, and every other file task stays queued.
  // The queue file is saved before any of the last three is raised. A change is held in
  // memory only once it is saved: when the save fails, the queue and its file stay as they
  // were and the save's error is raised (std::system_error naming the file, no folder).
  template <std::ranges::input_range Files>
    requires std::derived_from<std::ranges::range_value_t<Files>, models::FileTaskBase>
  void add_files(const Files& files) {
    std::vector<models::FileTask> converted;
    for (const auto& file : files) converted.push_back(convert_to_file_task(file));
    add_file_tasks(std::move(converted));
  }

  // Removes every file; the capacity stays.
  void clear_files();

  // A new wrapper of the queued file (bound to this queue), or nullopt when not queued.
  std::optional<FileTaskWrapper> get_file(const std::string& file_id) const;
  // The queued file's task kinds. ServiceError "File <id> not found in file queue"
  // (COMMON_ERROR, 404) when it is not queued.
  models::FileTaskTypeSet get_file_tasks(const std::string& file_id) const;
  // One new wrapper per queued file (bound to this queue), in queue order.
  std::vector<FileTaskWrapper> get_files() const;

  // Removes the file; an id that is not queued is no error.
  void delete_file(const std::string& file_id);
  // Removes each listed file, skipping ids that are not queued; one save for the list.
  void delete_files(const std::vector<std::string>& file_ids);
  // Every queued entry as it is now (path, sync id and queuing serial included), in queue
  // order: what put_back needs to undo a removal.
  std::vector<models::FileTask> entries() const;
  // Undoes a removal of the listed files that its caller could not complete: each entry of
  // `before` (from entries()) whose file is listed and no longer queued is queued again as
  // it was, at its place among the files of `before` still queued; files queued since keep
  // their entries and come after them. One save; a listed file queued again meanwhile keeps
  // its new entry, and an unlisted file that left the queue stays gone.
  void put_back(const std::vector<models::FileTask>& before, const std::vector<std::string>& file_ids);
  // Takes from each listed file's entry the task kinds that the listed file task carries,
  // and removes an entry left with none (also one that had none); files that are not
  // queued are skipped. One save for the list. A round's end removes only what it worked
  // on, so kinds merged into a file while its round ran stay queued, and so does a file
  // that was removed (cancelled) and queued again while its round ran: a listed
  // FileTaskWrapper names the queuing it was taken from, and an entry of another queuing
  // is left alone.
  template <std::ranges::input_range Files>
    requires std::derived_from<std::ranges::range_value_t<Files>, models::FileTaskBase>
  void delete_file_tasks(const Files& files) {
    std::vector<FinishedTasks> done;
    for (const auto& file : files) {
      std::optional<std::uint64_t> serial;
      if constexpr (std::derived_from<std::ranges::range_value_t<Files>, FileTaskWrapper>) {
        serial = file.queued_serial();
      }
      done.push_back(FinishedTasks{file.uuid, file.tasks, serial});
    }
    delete_task_kinds(done);
  }

  // The file's sync id and path, resolved on first use by its uuid type and kept in the
  // queue: QUORVA_UUID from the FileInfoSource (its FileIndexError passes on and the next
  // call asks again); PATH and TESSEL_NFS_UUID the uuid itself and 0; KESTROVA_CONTENT_UUID
  // 0 and no path until set_file_path; TESSEL_UUID NotImplementedError "Not implemented
  // yet"; GENERATED_FILE_PATH std::invalid_argument "Invalid uuid_type: UuidType.
  // GENERATED_FILE_PATH". A file that is not queued: std::out_of_range naming the key.
  // get_file_path logs a warning when the path is still absent.
  std::int64_t get_file_sync_id(const std::string& file_id);
  std::optional<std::string> get_file_path(const std::string& file_id);
  // Stores a path for the file (its sync id stays). std::out_of_range when not queued.
  void set_file_path(const std::string& file_id, std::string file_path);

  // <folder>/indexing_file_queue.
  std::filesystem::path config_path() const { return holder_.config_path(); }

  // Changes whenever the queue may have changed (also when a file's path or sync id is
  // looked up), never repeats and never matches another store's: a reply built from a copy
  // of the queue stays valid while it is unchanged. Read without the lock; a read takes no
  // new stamp.
  std::uint64_t change_stamp() const noexcept { return holder_.change_stamp(); }
  // The service's main log, where the queue and its wrappers write their warnings.
  ai_service_common::utils::Logger& logger() const { return log_; }

 private:
  // The queue record of a file task: its six fields, and sync_id and file_path when it is a
  // queue record itself.
  template <class File>
  static models::FileTask convert_to_file_task(const File& file) {
    if constexpr (std::derived_from<File, models::FileTask>) {
      return models::FileTask(static_cast<const models::FileTask&>(file));
    } else {
      return models::FileTask(static_cast<const models::FileTaskBase&>(file));
    }
  }

  void add_file_tasks(std::vector<models::FileTask> files);
  // A file's finished task kinds, and the queuing they were taken from when known.
  struct FinishedTasks {
    std::string file_id;
    models::FileTaskTypeSet kinds;
    std::optional<std::uint64_t> queued_serial;
  };
  void delete_task_kinds(const std::vector<FinishedTasks>& done);
  // Fills the entry's sync id and path when one is missing; true when it changed the entry.
  // Runs with the lock held.
  bool load_file_info(models::FileTask& entry);
  // The queued entry with its sync id and path filled in and saved (std::out_of_range when
  // not queued); a failed lookup or save leaves the entry as it was. Runs with the lock
  // held.
  const models::FileTask& resolved_entry(models::FileQueue& queue, const std::string& file_id);
  // Runs `fn` on the held queue under the lock.
  template <class Fn>
  decltype(auto) locked(Fn&& fn) const {
    return holder_.with_lock(std::forward<Fn>(fn));
  }

  // Mutable: reads of a const queue still take the holder's lock.
  mutable ai_service_common::utils::ConfigWrapper<models::FileQueue> holder_;
  FileInfoSource& file_info_;
  ai_service_common::utils::Logger& log_;
  // The queued_serial of the latest entry made; guarded by the holder's lock.
  std::uint64_t last_queued_serial_ = 0;
};

// The process's queue over <service root>/indexing_file_queue, built at the first call
// (which reads the settings; a failed build raises and the next call tries again). A queue
// file that does not load is ignored under the QUORVA frontend and raised otherwise. Lives
// until the process ends.
FileQueueManager& get_file_queue_manager();

}  // namespace ai_service::managers
