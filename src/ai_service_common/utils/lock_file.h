// Exclusive locks on lock files: the guard that one process holds for its life over a folder
// or an address (a service's root folder, a Unix-domain socket path).
//
// Thread safety: stateless; any thread may call it. Ownership: the descriptor returned
// belongs to the caller, who closes it, which also gives up the lock.
#pragma once

#include <filesystem>

namespace ai_service_common::utils {

struct LockFile {
  int fd = -1;          // open on the lock file
  bool locked = false;  // false: another open file holds the lock
};

// Opens the lock file at `path`, creating it owner-only, never through a link at its name and
// never waiting on a FIFO there, and takes an exclusive lock on it without waiting. Throws
// std::system_error: "cannot open <path>" with the system's error (ELOOP for a link at the
// name), std::errc::invalid_argument "<path> is not a regular file", and "cannot lock <path>"
// for a lock that fails other than by being held.
LockFile open_and_lock(const std::filesystem::path& path);

}  // namespace ai_service_common::utils
