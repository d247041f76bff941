#include "tests/support/small_file_system.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace ai_service::testing {
namespace {

// The file size limit that the first refused write brings back.
struct rlimit limit_before_refusal {};

void lift_file_size_limit(int) { ::setrlimit(RLIMIT_FSIZE, &limit_before_refusal); }

std::string os_error(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

// A private mount namespace: at once when the process may make one (root with
// CAP_SYS_ADMIN), else inside a new user namespace, whose creator holds every capability
// over it. Ids map to themselves, so files keep the owners the test gave them.
std::optional<std::string> enter_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return std::nullopt;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return os_error("no mount namespace nor user namespace");
  // Before gid_map, as the kernel asks of an unprivileged writer (absent on old kernels).
  write_proc_file("/proc/self/setgroups", "deny");
  if (!write_proc_file("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid))) return os_error("uid_map");
  if (!write_proc_file("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid))) return os_error("gid_map");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mount_small_file_system(const std::filesystem::path& at, std::size_t bytes) {
  if (auto why = enter_mount_namespace()) return why;
  // Nothing mounted from here on may reach the namespace the rest of the machine sees.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return os_error("private mounts");
  const std::string options = fmt::format("size={}", bytes);
  if (::mount("small", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return os_error("tmpfs");
  return std::nullopt;
}

void limit_file_size(std::size_t bytes) {
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) throw std::system_error(errno, std::generic_category(), "SIGXFSZ");
  const struct rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::system_error(errno, std::generic_category(), "RLIMIT_FSIZE");
}

void limit_file_size_until_refused(std::size_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &limit_before_refusal) != 0) {
    throw std::system_error(errno, std::generic_category(), "RLIMIT_FSIZE");
  }
  struct sigaction action {};
  action.sa_handler = lift_file_size_limit;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGXFSZ, &action, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "SIGXFSZ");
  // The soft limit only: the hard one stays, so that the handler may raise it again.
  const struct rlimit limit{static_cast<rlim_t>(bytes), limit_before_refusal.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::system_error(errno, std::generic_category(), "RLIMIT_FSIZE");
}

}  // namespace ai_service::testing
