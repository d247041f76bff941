// An open log file shared by every handler that writes the same path, with optional size
// rotation into numbered backups.
//
// There is one LogFile per file path in the process (paths are compared after resolving),
// so that a rotation never races with a second writer of the same file: every write, size
// test and rotation of one file runs under that file's one lock.
//
// Thread safety: thread-safe. Ownership: shared by the handlers that write the file; the
// file stays open while any of them lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::utils {

class LogFile {
 public:
  struct Rotation {
    std::uintmax_t max_bytes = 0;  // 0: never rotate
    int backup_count = 0;
    // Turns the default backup name ("<file>.3") into the name used on disk; identity when empty.
    std::function<std::string(const std::string&)> namer;
    // Moves the current file into the first backup; a rename when empty.
    std::function<void(const std::string& source, const std::string& destination)> rotator;
  };

  // The LogFile of `path`, opened for appending (created when missing, content kept) at the
  // first request. Throws std::system_error when the file cannot be opened, and at once,
  // without waiting on it, when something other than a regular file (a FIFO, a device, a
  // socket, a folder, or a link to one) is at `path`: "open log file <path>: it is a FIFO,
  // not a regular file: Invalid argument".
  static std::shared_ptr<LogFile> open(const std::filesystem::path& path);

  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Turns size rotation on; the first caller's rotation holds for the life of the file.
  void enable_rotation(Rotation rotation);

  // Appends `text` and a line break and flushes; rotates first when the file is not empty
  // and the write would bring it to max_bytes or more. Throws on any failure; after a
  // failed rotation the next write reopens the file.
  void write(std::string_view text);

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit LogFile(std::filesystem::path path);
  void open_locked();
  bool should_rotate_locked(std::uintmax_t incoming) const;
  void rotate_locked();

  const std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;
  std::optional<Rotation> rotation_;
};

// Writes the bytes of `source` gzip-compressed to `file_path`, then deletes `source`.
// Throws std::filesystem::filesystem_error when `source` is missing, before anything is
// written, and std::runtime_error when compression fails.
void compress_log_file(const std::string& source, const std::string& file_path);

// "<default_name>.gz": the name of a compressed backup.
std::string add_gzip_extension(const std::string& default_name);

}  // namespace ai_service_common::utils
