// A file task as every stage of the pipeline sees it: the six fields of the file task
// together with the answers the tasks need about the file: its cache folder, the id under
// which its index data is reported, its path and sync id, its extension and kind.
//
// The wrapper caches nothing. The path and sync id of a queued file live in the file queue's
// record of that file, which resolves them on first use and keeps them; every read and the
// path setter go to the queue, so all wrappers of one file, on every thread, see one value.
// A wrapper handed out by a queue asks that queue; any other asks the process-wide queue
// (get_file_queue_manager). A generated file (GENERATED_FILE_PATH) never touches a queue.
//
// Its record form is the file task's (six fields); sync id, path and the queue it asks are
// never written. It compares and hashes as a file task: by uuid and uuid type.
//
// Thread safety: a plain value; distinct wrappers may be used on any thread. The queue it
// asks (which must outlive it) synchronises the lazy reads and the setter.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/file_type.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::managers {

class FileQueueManager;

class FileTaskWrapper : public models::FileTaskBase {
 public:
  static constexpr std::string_view record_name = "FileTaskWrapper";

  FileTaskWrapper() = default;
  // A wrapper of `file`'s six fields. `queue` answers the path and sync id (null: the
  // process-wide queue); it must outlive the wrapper and its copies.
  explicit FileTaskWrapper(models::FileTaskBase file, FileQueueManager* queue = nullptr);

  // Which queuing of the file the wrapper was taken from (the queue entry's
  // queued_serial); 0 for a wrapper not taken from a queue entry made in this process.
  std::uint64_t queued_serial() const { return queued_serial_; }
  void set_queued_serial(std::uint64_t serial) { queued_serial_ = serial; }

  // A generated intermediate file (a document's image, a video's key frame): uuid
  // `file_path`, uuid type GENERATED_FILE_PATH, no orla_id, no task kinds.
  static FileTaskWrapper from_file_path(std::string file_path);

  // Whether the image conversion stage fetches a thumbnail for the file: always.
  bool need_thumbnail() const { return true; }

  // The extension of file_path(), with its dot and letter case as in the path; empty when
  // the last path component has none (no dot, or the dot is its first or last character)
  // and when the path is absent (a warning is logged on the queue's log then).
  std::string file_extension() const;

  // 0 for a generated file; otherwise the queue's sync id of the file. Throws what the
  // queue throws: std::out_of_range when the file is no longer queued, NotImplementedError
  // for TESSEL_UUID, FileIndexError from the desktop client's file-information call.
  std::int64_t sync_id() const;

  // The uuid for a generated file; otherwise the queue's path of the file, which may be
  // absent. Throws as sync_id().
  std::optional<std::string> file_path() const;

  // Stores `file_path` in the queue's record of the file (and saves the queue file); every
  // later read through any wrapper sees it. A generated file's path is its uuid:
  // std::invalid_argument "Cannot set file path for generated file path".
  void set_file_path(std::string file_path) const;

  // The id under which receivers know the file: the uuid, or for TESSEL_NFS_UUID its path.
  // A generated file has none: std::invalid_argument "Cannot get index uuid for generated
  // file path".
  std::string get_index_uuid() const;

  // The file kind of file_extension() (models::get_file_type_by_extension).
  models::FileTypeEnum get_file_type() const;

  // The name of the file's cache folder: the uuid itself for QUORVA_UUID and TESSEL_UUID,
  // else the version-5 UUID (DNS namespace) of the uuid, prefixed "f_" for PATH and
  // TESSEL_NFS_UUID, "gf_" for GENERATED_FILE_PATH, bare for KESTROVA_CONTENT_UUID.
  std::string get_file_uuid() const;

  // The file's own folder under `cache_root`: <cache_root>/<orla_id>/<cache id>, or
  // <cache_root>/<cache id> when orla_id is absent or empty. Names the folder only (creates
  // and tests nothing). An orla_id or a verbatim cache id (the uuid of QUORVA_UUID and
  // TESSEL_UUID) that is not exactly one path component (empty, ".", "..", holding "/",
  // "\" or NUL), or a result outside `cache_root`, is refused with std::invalid_argument.
  std::filesystem::path get_file_cache_path(const std::filesystem::path& cache_root) const;
  // The same under the service's file cache (get_service_file_cache_path).
  std::filesystem::path get_file_cache_path() const;

 private:
  FileQueueManager& queue() const;

  FileQueueManager* queue_ = nullptr;
  std::uint64_t queued_serial_ = 0;
};

}  // namespace ai_service::managers

template <>
struct std::hash<ai_service::managers::FileTaskWrapper> : ai_service::models::FileTaskHash {};
