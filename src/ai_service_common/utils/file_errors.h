// Errors of the file storage that the file system itself does not name.
//
// Thread safety: immutable values.
#pragma once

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
// socket or a device, or a link where a state file is read. what() names the path and what
// is there, e.g. "File /x/a.json is a FIFO, not a regular file.".
class NotRegularFileError : public std::runtime_error {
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
