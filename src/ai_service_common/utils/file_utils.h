// The one place through which the service writes, reads, deletes and moves its files.
//
// Writes go to a temporary sibling (the target with its extension replaced by ".tmp"; see
// temporary_path), which is flushed to disk, renamed over the target in one step, and the
// folder flushed after it: a reader sees the whole old or the whole new content, and a
// crash never leaves an empty or partial file in place of the old one. A link at the
// target's name is followed: the file it leads to is replaced (its temporary sibling beside
// it) and the link stays. Only a regular file is replaced, or a missing one created (at a
// link's end only in a folder that exists): a folder, FIFO, socket or device at the name or
// at the end of its link is refused with a file-system error and never replaced. Once the
// rename has taken place the write has succeeded: a failing folder flush is logged as a
// warning on the common log, never raised. The temporary file is created exclusively
// without following a link at its name, owner-only (0600), and folders the writes create
// are owner-only (0700), whatever the umask. Reads take a whole file as UTF-8 text, as a
// JSON value or as a validated record; they follow links (the service's own state and
// configuration may be kept as links) and refuse (NotRegularFileError) anything but a
// regular file - a folder, FIFO, socket or device, or a link to one - without opening or
// blocking on it. A file that a client or daemon provides is read with
// load_provided_json_file, which refuses a link at its name and bounds its size. Deletes
// and moves pass a guard that confines them to the service system folder and the service
// root folder (resolved paths, whole components); a caller may waive it for the one path it
// must reach outside. Writes are not confined.
//
// Failures log on the common log ("ai_service_common") where the operation says so and are
// raised: FileNotFoundError, NotRegularFileError and FileTooLargeError (file_errors.h),
// std::invalid_argument, exceptions::UnauthorizedFileWriteError, record::MalformedJsonError,
// record::ValidationError, TextDecodeError, and the file system's own errors
// (std::filesystem::filesystem_error, std::system_error).
//
// Thread safety: stateless; any thread may call any operation. Writes of one target (and of
// targets sharing a temporary sibling, such as a.json and a.txt) must be serialised by the
// caller; ConfigWrapper does so for its file.
#pragma once

#include "ai_service_common/record/file_form_writer.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/folders.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::utils {

class FileUtils {
 public:
  FileUtils() = delete;

  // The temporary sibling of a write: a.json -> a.tmp, archive.tar.gz -> archive.tar.tmp,
  // .env -> .env.tmp, noext -> noext.tmp. A target that itself ends in ".tmp" gets ".tmp"
  // appended (x.tmp -> x.tmp.tmp), so a failed write never destroys its old content.
  static std::filesystem::path temporary_path(const std::filesystem::path& file_path);

  // Where a chain of links at `path` ends: `path` itself when it is no link, else the
  // last name the links lead to, which need not exist (a dangling link ends where it
  // points). Relative links count from their own folder. std::filesystem::filesystem_error
  // when more than 40 links follow one another (a loop).
  static std::filesystem::path link_destination(const std::filesystem::path& path);

  // Creates the folder with its missing parents (each 0700) when nothing exists at
  // `dir_path` and `create` is set; FileNotFoundError "Directory <path> does not exist and create is set
  // to False." when it is not. Something already at the path is left alone.
  static void ensure_directory_exists(const std::filesystem::path& dir_path, bool create = true);
  // ensure_directory_exists on `file_path` when it is a folder, else on its parent.
  static void ensure_file_directory_exists(const std::filesystem::path& file_path, bool create = true);

  // Atomic writes. A failure to open, write or replace - a refused target included
  // (std::filesystem::filesystem_error "will not replace a FIFO, only a regular file
  // [reached through a link]", or "the link leads into a folder that does not exist") -
  // logs "Error saving file: <error>. File path: <path>", removes the temporary sibling and
  // raises the error; a failure to create the folder is raised without a log line. A failed flush of the folder after the
  // rename is only logged ("Could not flush folder <folder> after replacing <path>: ...").
  static void save_file(const std::filesystem::path& file_path, std::string_view data, bool create_dir = true);
  static void save_binary_file(const std::filesystem::path& file_path, std::string_view data, bool create_dir = true);

  // Writes the record's JSON file form (4-space indent, raw UTF-8, no final line break).
  // A failure after the folder step removes the writer's own temporary sibling, logs
  // "Error saving file: <error>, file path: <path>" and raises the original error.
  // The text goes to the file as it is made: a large record is not held again as a JSON
  // tree and a text.
  template <record::Record T>
  static void save_record_object(const std::filesystem::path& file_path, const T& obj, bool create_dir = true) {
    save_record_text(file_path, [&obj](const TextSink& sink) { record::write_file_form(obj, sink); }, create_dir);
  }

  // The encoding of the file's bytes: "utf-8" when they are valid UTF-8, else the one a
  // character-set detector guesses, "utf-8" when it names none (text_decoding.h).
  static std::string detect_encoding(const std::filesystem::path& file_path);

  // The whole file as UTF-8 text with line ends as "\n", read once. With `detect_encoding`
  // bytes that are not valid UTF-8 are decoded from the encoding detect_encoding guesses;
  // valid UTF-8 is always read as UTF-8. FileNotFoundError "File <path> does not exist."
  // when nothing is there; read or decode failures are logged ("Error loading file:
  // <error>. File path: <path>") and raised.
  static std::string load_file(const std::filesystem::path& file_path, bool detect_encoding = false);

  // Reads and validates a record file. Missing: FileNotFoundError (no log line). A file
  // that vanished meanwhile, malformed JSON or a refused record is logged ("Error loading
  // record object: <error>, file path: <path>") and raised; other failures are raised.
  template <record::Record T>
  static T load_record_object(const std::filesystem::path& file_path) {
    std::optional<T> out;
    load_record(file_path, [&out](const record::Json& json) { out = record::from_json<T>(json); });
    return std::move(*out);
  }

  // When a regular file at `file_path` does not load as T, renames it to "<file_path>.bad"
  // in the same folder (replacing an earlier one), logs on the common log "Unreadable
  // <what> <path> set aside as <path>.bad: <error>" and returns the new path; nullopt when
  // no regular file is there (a link, a folder or a FIFO stays for the load to refuse) or
  // it loads. A failing rename raises.
  template <record::Record T>
  static std::optional<std::filesystem::path> set_aside_unloadable(const std::filesystem::path& file_path,
                                                                  std::string_view what) {
    return set_aside_if_unloadable(file_path, what, [&file_path] { load_record_object<T>(file_path); });
  }

  // Parses a JSON file; with `strict` false raw control characters inside strings pass.
  // Missing: FileNotFoundError; vanished or malformed: logged ("Error loading JSON file:
  // <error>, file path: <path>") and raised.
  static record::Json load_json_file(const std::filesystem::path& file_path, bool strict = true);

  // The bound on a file that a client or daemon provides (a parsed document, say).
  static constexpr std::size_t kMaxProvidedFileBytes = std::size_t{256} << 20;

  // load_json_file for a file that a client or daemon provides (in a folder it wrote or
  // that came from it): a link at the file's name is refused (NotRegularFileError "File
  // <path> is a symbolic link, not a regular file."), as is anything but a regular file,
  // without being opened, and a file above `max_bytes` raises FileTooLargeError. A link
  // there may lead to any file the service can read, which would be indexed or quoted in a
  // log line. Folders on the way may be links.
  static record::Json load_provided_json_file(const std::filesystem::path& file_path, bool strict = true,
                                              std::size_t max_bytes = kMaxProvidedFileBytes);

  // The guard: whether the resolved path is the service system folder or the service root
  // folder or lies below one of them. Failing to find the roots raises; failing to resolve
  // or compare logs "Error checking path: <error>, path: <path>" and answers false.
  static bool is_path_allowed(const std::filesystem::path& path);

  // Removes a file. Nothing there (following links): returns at once. Guard refusal:
  // UnauthorizedFileWriteError "File <path> is not within allowed service directories".
  // With `ignore_path_check` the guard is skipped and "delete file: <path>" logged.
  static void delete_file(const std::filesystem::path& file_path, bool missing_ok = true,
                          bool ignore_path_check = false);

  // Removes a folder with everything below it. Nothing there: returns. A file:
  // std::invalid_argument "Path <path> is a file, not a directory."; a link:
  // "Path <path> is a symbolic link."; guard refusal: UnauthorizedFileWriteError
  // "Directory <path> is not within allowed service directories".
  static void delete_directory(const std::filesystem::path& directory_path);

  // Moves a file or folder tree. Both ends pass the guard ("Source path ..." /
  // "Destination path ... is not within allowed service directories"), the source only
  // unless `ignore_source_path_check`. An existing folder `dst` receives the source under
  // its own name (an error when that name is taken there); otherwise the source takes the
  // name `dst`, replacing a file of that name. Across file systems: copy, then remove.
  static void move(const std::filesystem::path& src, const std::filesystem::path& dst,
                   bool ignore_source_path_check = false);

  // The regular files directly in the folder (links to files included), as folder/name, in
  // listing order.
  static std::vector<std::filesystem::path> list_files_in_directory(const std::filesystem::path& directory_path);

  // Joins the parts; an absolute part starts afresh; no parts give ".".
  template <class... Parts>
  static std::filesystem::path concat_paths(const Parts&... paths) {
    return utils::concat_paths({std::filesystem::path(paths)...});
  }

 private:
  // Takes each piece of a text being written.
  using TextSink = std::function<void(std::string_view)>;
  // Writes the text that `serialise` passes to the sink it is given.
  static void save_record_text(const std::filesystem::path& file_path,
                               const std::function<void(const TextSink&)>& serialise, bool create_dir);
  static record::Json parse_json_file(const std::filesystem::path& file_path, bool strict, bool follow_link,
                                      std::size_t max_bytes);
  static void load_record(const std::filesystem::path& file_path,
                          const std::function<void(const record::Json&)>& validate);
  static std::optional<std::filesystem::path> set_aside_if_unloadable(const std::filesystem::path& file_path,
                                                                      std::string_view what,
                                                                      const std::function<void()>& load);
};

}  // namespace ai_service_common::utils
