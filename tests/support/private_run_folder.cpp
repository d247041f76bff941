#include "tests/support/private_run_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ai_service::testing {

PrivateRunFolder::PrivateRunFolder() {
  own_namespace_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNS) != 0) {
    failure_ = fmt::format("unshare(CLONE_NEWNS) failed: {}", std::strerror(errno));
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Nothing mounted from here on may reach the host's namespace.
    failure_ = fmt::format("making / private failed: {}", std::strerror(errno));
  } else if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0) {
    failure_ = fmt::format("mounting a tmpfs on /run failed: {}", std::strerror(errno));
  }
}

PrivateRunFolder::~PrivateRunFolder() {
  // The private /run goes with the namespace once nothing uses it.
  if (own_namespace_ >= 0) {
    ::setns(own_namespace_, CLONE_NEWNS);
    ::close(own_namespace_);
  }
}

}  // namespace ai_service::testing
