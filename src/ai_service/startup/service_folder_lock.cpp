#include "ai_service/startup/service_folder_lock.h"

#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/lock_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace ai_service::startup {
namespace {

// The process id the file names, or "unknown".
std::string holder_of(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "unknown";
  std::string pid(text, static_cast<std::size_t>(n));
  if (pid.find_first_not_of("0123456789") != std::string::npos) return "unknown";
  return pid;
}

}  // namespace

ServiceFolderLock::ServiceFolderLock(const std::filesystem::path& root) : path_(root / kFileName) {
  ai_service_common::utils::FileUtils::ensure_directory_exists(root);
  const auto lock = ai_service_common::utils::open_and_lock(path_);
  fd_ = lock.fd;
  if (!lock.locked) {
    const std::string holder = holder_of(fd_);
    ::close(fd_);
    throw ServiceFolderLockedError(fmt::format("Another service is running on the folder {} (process {}): {} is locked.",
                                               root.string(), holder, path_.string()));
  }
  // Who holds it, for the message of a second service; a failure here costs only that.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
  }
}

ServiceFolderLock::~ServiceFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void hold_service_folder_for_process(const std::filesystem::path& root) {
  // Never destroyed: the lock must hold until the process ends, past static destructors.
  static ServiceFolderLock* held = nullptr;
  if (held != nullptr) throw std::logic_error("The service folder is held already");
  held = new ServiceFolderLock(root);
}

}  // namespace ai_service::startup
