/*
 * Opens or creates a lock file and tries once to lock it; a lock held elsewhere is a normal
 * result, not an error.
 */
#include "ai_service_common/utils/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ai_service_common::utils {

LockFile open_and_lock(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO at the name is refused below instead of holding the caller.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), fmt::format("cannot open {}", path.string()));
  struct stat info {};
  // Tests the open descriptor rather than the name, which could point to another file by now.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            fmt::format("{} is not a regular file", path.string()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {fd, true};
  // Saved at once, because close() may change errno.
  const int error = errno;
  // The descriptor stays open here too, so the caller must close it whether or not it got the
  // lock.
  if (error == EWOULDBLOCK) return {fd, false};
  ::close(fd);
  throw std::system_error(error, std::generic_category(), fmt::format("cannot lock {}", path.string()));
}

}  // namespace ai_service_common::utils
