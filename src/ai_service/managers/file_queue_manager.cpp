/*
 * Keeps the queued files, one entry per uuid with the task kinds still to be done, in memory and
 * in a file in the given folder. Reads take the holder's lock and give out copies or wrappers that
 * point back to this manager; changes run inside the holder's locked_update, which also saves
 * them. An entry comes in through add_file_tasks, gets its sync id and path when one of them is
 * first asked for, and leaves when it is deleted or delete_task_kinds has removed its last kind. A
 * serial given at queuing tells a file queued anew from its earlier stay.
 */
#include "ai_service/managers/file_queue_manager.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/utils/folders.h"

#include <fmt/format.h>

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace ai_service::managers {
namespace {

using ai_service_common::exceptions::ErrorCode;
using ai_service_common::exceptions::NotImplementedError;
using ai_service_common::exceptions::ServiceError;
using ai_service_common::record::qualified_name;
using models::FileQueue;
using models::FileTask;
using models::UuidType;

// The reference points into the queue, so use it only while the lock is held. An unknown id
// throws; methods that accept a missing file call find themselves.
models::FileTask& entry_of(FileQueue& queue, const std::string& file_id) {
  const auto it = queue.files.find(file_id);
  if (it == queue.files.end()) throw std::out_of_range(fmt::format("No file with key '{}' in the file queue", file_id));
  return it->second;
}

// The wrapper is built from the FileTaskBase part of the entry, so the serial is handed over
// separately. It is the number delete_task_kinds compares.
FileTaskWrapper wrapper_of(const FileTask& entry, FileQueueManager* queue) {
  FileTaskWrapper wrapper(static_cast<const models::FileTaskBase&>(entry), queue);
  wrapper.set_queued_serial(entry.queued_serial);
  return wrapper;
}

}  // namespace

FileQueueManager::FileQueueManager(std::filesystem::path folder, bool ignore_load_failed, FileInfoSource& file_info,
                                   ai_service_common::utils::Logger& log)
    : holder_(std::move(folder), std::string(kFileQueueFileName), ignore_load_failed), file_info_(file_info), log_(log) {}

std::size_t FileQueueManager::size() const {
  return locked([](const FileQueue& queue) { return queue.files.size(); });
}

std::int64_t FileQueueManager::max_queue_size() const {
  return locked([](const FileQueue& queue) { return queue.max_queue_size; });
}

// Files are handled in request order. A different uuid type or orla_id ends the loop at that file:
// earlier ones stay queued, later ones are not looked at. A file for which update_task returns 0
// is only collected, and the loop goes on; one error at the end names all of these.
void FileQueueManager::add_file_tasks(std::vector<FileTask> files) {
  // The refusals that keep the files handled before them come back from the update, which
  // saves those files first; memory changes only once the save has succeeded.
  const std::exception_ptr refusal = holder_.locked_update([&](FileQueue& queue) -> std::exception_ptr {
    // Every file task of the request counts, also one that names a queued file or repeats
    // an earlier one: the test is made before anything changes.
    if (static_cast<std::int64_t>(queue.files.size() + files.size()) > queue.max_queue_size) {
      // Thrown instead of returned, so the update is abandoned with nothing changed. With a limit
      // of 10 and 8 files queued, 2 more fit exactly and 3 are refused.
      throw exceptions::FileQueueFullError();
    }
    models::FilesAlreadyQueued already_queued;
    for (auto& file : files) {
      const auto it = queue.files.find(file.uuid);
      if (it == queue.files.end()) {
        // A separate copy, because the move in the emplace call could empty file.uuid before the
        // key is built from it.
        const std::string key = file.uuid;
        file.queued_serial = ++last_queued_serial_;
        queue.files.emplace(key, std::move(file));
        continue;
      }
      FileTask& entry = it->second;
      if (entry.uuid_type != file.uuid_type) {
        return std::make_exception_ptr(exceptions::KeyExistsButNotMatchError(
            fmt::format("File already queued with different type, key: {} {}", file.uuid,
                        qualified_name(file.uuid_type))));
      }
      // Both sides are optional, and an unset one equals only another unset one: a file queued
      // without an orla_id is refused when it comes again with one.
      if (entry.orla_id != file.orla_id) {
        return std::make_exception_ptr(exceptions::KeyExistsButOrlaIdNotMatchError(
            fmt::format("File already queued with different orla_id, server not support that now, key: {} {}",
                        file.uuid, file.orla_id.value_or("None"))));
      }
      if (entry.update_task(file) == 0) already_queued.files_already_queued.push_back(std::move(file));
    }
    if (already_queued.files_already_queued.empty()) return nullptr;
    return std::make_exception_ptr(exceptions::FileAlreadyQueuedError(exceptions::ErrorData::of(std::move(already_queued))));
  });
  if (refusal) std::rethrow_exception(refusal);
}

void FileQueueManager::clear_files() {
  holder_.locked_update([](FileQueue& queue) { queue.files.clear(); });
}

std::optional<FileTaskWrapper> FileQueueManager::get_file(const std::string& file_id) const {
  // Wrappers take a non-const manager, while this read is const; the cast only serves to pass the
  // pointer on.
  auto* self = const_cast<FileQueueManager*>(this);
  return locked([&](const FileQueue& queue) -> std::optional<FileTaskWrapper> {
    const auto it = queue.files.find(file_id);
    if (it == queue.files.end()) return std::nullopt;
    return wrapper_of(it->second, self);
  });
}

models::FileTaskTypeSet FileQueueManager::get_file_tasks(const std::string& file_id) const {
  return locked([&](const FileQueue& queue) {
    const auto it = queue.files.find(file_id);
    if (it == queue.files.end()) {
      // An unknown id is an error with status 404 here, whereas get_file answers nullopt.
      throw ServiceError(fmt::format("File {} not found in file queue", file_id), ErrorCode::COMMON_ERROR, 404);
    }
    return it->second.tasks;
  });
}

std::vector<FileTaskWrapper> FileQueueManager::get_files() const {
  auto* self = const_cast<FileQueueManager*>(this);
  return locked([&](const FileQueue& queue) {
    std::vector<FileTaskWrapper> out;
    out.reserve(queue.files.size());
    for (const auto& [id, entry] : queue.files) out.push_back(wrapper_of(entry, self));
    return out;
  });
}

void FileQueueManager::delete_file(const std::string& file_id) {
  holder_.locked_update([&](FileQueue& queue) { queue.files.erase(file_id); });
}

void FileQueueManager::delete_files(const std::vector<std::string>& file_ids) {
  // One update for the whole list, so there is one save and no reader sees only part of the files
  // removed.
  holder_.locked_update([&](FileQueue& queue) {
    for (const auto& id : file_ids) queue.files.erase(id);
  });
}

std::vector<FileTask> FileQueueManager::entries() const {
  return locked([](const FileQueue& queue) {
    std::vector<FileTask> out;
    out.reserve(queue.files.size());
    for (const auto& [id, entry] : queue.files) out.push_back(entry);
    return out;
  });
}

// Restores removed files to their old places. With A, B, C before, C, D queued now and only A
// listed, the result is A, C, D: A comes from the old copy, B stays removed because it is not
// listed, and D was queued since.
void FileQueueManager::put_back(const std::vector<FileTask>& before, const std::vector<std::string>& file_ids) {
  holder_.locked_update([&](FileQueue& queue) {
    const std::set<std::string> listed(file_ids.begin(), file_ids.end());
    ai_service_common::record::OrderedMap<FileTask> rebuilt;
    for (const auto& entry : before) {
      const auto it = queue.files.find(entry.uuid);
      if (it != queue.files.end()) {
        // The current entry wins over the old copy, so changes made to it since then are kept and
        // only its place comes from before.
        rebuilt.emplace(entry.uuid, FileTask(it->second));
      } else if (listed.contains(entry.uuid)) {
        rebuilt.emplace(entry.uuid, FileTask(entry));
      }
    }
    for (const auto& [id, entry] : queue.files) {
      // Files that were not in the earlier list follow at the end, in their present order.
      if (rebuilt.find(id) == rebuilt.end()) rebuilt.emplace(id, FileTask(entry));
    }
    // Moved in: the ordered map is move-assignable only.
    queue.files = std::move(rebuilt);
  });
}

void FileQueueManager::delete_task_kinds(const std::vector<FinishedTasks>& done) {
  holder_.locked_update([&](FileQueue& queue) {
    for (const auto& [id, kinds, serial] : done) {
      const auto it = queue.files.find(id);
      if (it == queue.files.end()) continue;
      // Removed and queued again since: the new queuing is not the one that finished.
      if (serial && *serial != it->second.queued_serial) continue;
      // An entry with two kinds survives the first one finishing and is erased with the second.
      // Erasing a kind that is already gone does nothing.
      for (const auto kind : kinds) it->second.tasks.erase(kind);
      if (it->second.tasks.empty()) queue.files.erase(it);
    }
  });
}

// Fills in the sync id and path and returns whether the entry has to be saved. A type that cannot
// be resolved throws.
bool FileQueueManager::load_file_info(FileTask& entry) {
  // A sync id of 0 counts as set.
  if (entry.sync_id && entry.file_path) return false;
  switch (entry.uuid_type) {
    case UuidType::QUORVA_UUID: {
      // A failure passes on with nothing set, so the next call asks again.
      const auto info = file_info_.get_file_info(entry);
      entry.sync_id = info.sync_id;
      entry.file_path = info.nimbar_path;
      return true;
    }
    case UuidType::TESSEL_UUID:
      throw NotImplementedError("Not implemented yet");
    case UuidType::PATH:
    case UuidType::TESSEL_NFS_UUID:
      // For these types the uuid itself serves as the path. With the 0 below, both fields are set
      // and the next call returns at the first test.
      entry.file_path = entry.uuid;
      entry.sync_id = 0;
      return true;
    case UuidType::KESTROVA_CONTENT_UUID: {
      // The path stays empty until a task stores the extracted content's path.
      const bool changed = entry.sync_id != 0;
      entry.sync_id = 0;
      return changed;
    }
    case UuidType::GENERATED_FILE_PATH:
      // Leaves the switch for the throw below, so asking for the path of a generated file without
      // both fields set is an error.
      break;
  }
  throw std::invalid_argument("Invalid uuid_type: " + qualified_name(entry.uuid_type));
}

// Call with the lock held; the reference returned points into the queue. The lookup works on a
// copy, so a throw from load_file_info leaves the entry untouched.
const FileTask& FileQueueManager::resolved_entry(FileQueue& queue, const std::string& file_id) {
  FileTask& entry = entry_of(queue, file_id);
  FileTask resolved = entry;
  if (!load_file_info(resolved)) return entry;
  // Kept only once saved: a failed save leaves the entry as it was.
  std::swap(entry, resolved);
  try {
    // Saves directly, as the callers already hold the lock through locked().
    holder_.save();
  } catch (...) {
    std::swap(entry, resolved);
    throw;
  }
  return entry;
}

// The dereference relies on load_file_info leaving a sync id set whenever it returns; 0 is a valid
// answer.
std::int64_t FileQueueManager::get_file_sync_id(const std::string& file_id) {
  return locked([&](FileQueue& queue) { return *resolved_entry(queue, file_id).sync_id; });
}

std::optional<std::string> FileQueueManager::get_file_path(const std::string& file_id) {
  // The lambda returns the path by value, so the copy is made under the lock and the warning is
  // written after its release.
  auto path = locked([&](FileQueue& queue) { return resolved_entry(queue, file_id).file_path; });
  if (!path) log_.warning("get_file_path: file_path is None for file_id={}", file_id);
  return path;
}

// Throws std::out_of_range for an id that is not queued. Once a path is stored beside a sync id,
// load_file_info no longer resolves the entry.
void FileQueueManager::set_file_path(const std::string& file_id, std::string file_path) {
  holder_.locked_update([&](FileQueue& queue) { entry_of(queue, file_id).file_path = std::move(file_path); });
}

// Settings and folder are read at the first successful call only. The manager is never deleted, so
// it stays usable while other statics are destroyed at exit. A queue file that does not load is
// ignored only with the QUORVA frontend.
FileQueueManager& get_file_queue_manager() {
  // A build that raises leaves the static unset, so the next call builds again.
  static FileQueueManager& queue = *new FileQueueManager(
      ai_service_common::utils::get_service_root_dir(),
      ai_service_common::config::get_service_settings().service_frontend == ai_service_common::config::ServiceFrontend::QUORVA,
      quorva_file_info_source(), utils::logger::get_scheduler_logger());
  return queue;
}

}  // namespace ai_service::managers
