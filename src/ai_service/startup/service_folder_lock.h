// One running service per service root folder: an exclusive flock(2) lock on the file
// "service.lock" in the folder, taken without waiting. A second service started on the same
// folder fails to take it and stops before it reads or writes any of the first one's state
// (queue, progress, task records, listen configuration, runtime record).
//
// The lock belongs to the open file, not to a thread: it holds while the ServiceFolderLock
// lives, and the kernel drops it when the process ends, however it ends (so a killed
// service never leaves a stale lock). The file keeps the id of the process that holds it,
// for the message a second service prints.
//
// Thread safety: construct and destroy on one thread. Ownership: owns its descriptor.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace ai_service::startup {

// Another process holds the lock. what(): "Another service is running on the folder <root>
// (process <pid>): <lock file> is locked."; "(process unknown)" when the file names none.
class ServiceFolderLockedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceFolderLock {
 public:
  // The name of the lock file in the root folder.
  static constexpr const char* kFileName = "service.lock";

  // Creates `root` (owner-only) and the lock file (0600) when missing, takes the lock and
  // writes this process's id into the file. Throws ServiceFolderLockedError when another
  // open file holds the lock (in this process too), std::system_error when the folder or
  // the file cannot be made or locked. A link or anything but a regular file at the lock
  // file's path is refused.
  explicit ServiceFolderLock(const std::filesystem::path& root);
  // Releases the lock.
  ~ServiceFolderLock();
  ServiceFolderLock(const ServiceFolderLock&) = delete;
  ServiceFolderLock& operator=(const ServiceFolderLock&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Takes the lock on `root` for the rest of the process (it is never released before the
// process ends). Errors as the constructor's; std::logic_error when called a second time.
void hold_service_folder_for_process(const std::filesystem::path& root);

}  // namespace ai_service::startup
