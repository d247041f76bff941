// Errors of the file storage that the file system itself does not name.
//
// Thread safety: immutable values.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace ai_service_common::utils {

// A file or folder that must exist does not. what() is the message alone, e.g.
// "File /x/a.json does not exist."; code() is errc::no_such_file_or_directory.
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::error_code code() const noexcept { return std::make_error_code(std::errc::no_such_file_or_directory); }
};

// Something other than a regular file where the service reads a file: a folder, a FIFO, a
// socket or a device (or a link to one), or a link where a file that a client or daemon
// provides is read. what() names the path and what is there, e.g. "File /x/a.json is a
// FIFO, not a regular file.".
class NotRegularFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a file-system entry of mode `mode` (stat's st_mode) is, for the refusal of one that
// is not a regular file: "a directory", "a FIFO", "a socket", "a device", "a symbolic link",
// else "not a regular file".
inline const char* file_kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// A file that a client or daemon provides is larger than the read of it allows. what()
// names the path and the bound, e.g. "File /x/info.json is larger than 268435456 bytes.".
class FileTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A state file that could not be loaded (raised by ConfigWrapper). what() names the file
// and the cause, "Could not load <path>: <cause>"; the cause itself is nested
// (std::throw_with_nested).
class StateFileLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that are not valid in the encoding a text file is read with.
class TextDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ai_service_common::utils
