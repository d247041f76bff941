/*
 * Creates a uniquely named temporary folder, enters its "work" subfolder and points three
 * environment variables at sibling paths, which are named here but not created. A function-local
 * static does this at the first call and undoes the folder at normal exit.
 */
#include "fuzz/support/scratch_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ai_service::fuzz {
namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ai_service_fuzz.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    std::filesystem::create_directories(path_ / "work");
    std::filesystem::current_path(path_ / "work");
    ::setenv("SERVICE_ROOT_DIR", (path_ / "root").c_str(), 1);
    ::setenv("SERVICE_SYSTEM_DIR", (path_ / "system").c_str(), 1);
    ::setenv("SERVICE_VOLUME_DIR", (path_ / "volume").c_str(), 1);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // Steps out before deleting; the error codes keep the destructor from throwing.
    std::filesystem::current_path(path_.parent_path(), ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratch_folder() {
  static ScratchFolder folder;
  return folder.path();
}

}  // namespace ai_service::fuzz
