// A temporary folder removed with its contents when the object goes away, by the process
// that made it only: a forked child that leaves through exit() leaves its parent's folder.
//
// Thread safety: not thread-safe; own one per test.
#pragma once

#include <filesystem>

#include <sys/types.h>

namespace ai_service::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

}  // namespace ai_service::testing
