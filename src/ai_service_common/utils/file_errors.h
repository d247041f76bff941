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

// Bytes that are not valid in the encoding a text file is read with.
class TextDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ai_service_common::utils
