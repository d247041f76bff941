#include "ai_service_common/utils/folders.h"

#include "ai_service_common/config/service_settings.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ai_service_common::utils {
namespace {

using config::get_service_settings;
namespace fs = std::filesystem;

// A private folder of this user under the temporary folder, for systems without a runtime
// folder of their own. Another user could have made it first, so it is checked before use.
fs::path private_runtime_base() {
  const uid_t uid = ::geteuid();
  const fs::path base = fs::temp_directory_path() / fmt::format("runtime-{}", uid);
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create runtime folder " + base.string());
  }
  struct stat info {};
  if (::lstat(base.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot inspect runtime folder " + base.string());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    throw std::runtime_error(fmt::format(
        "Runtime folder {} is not a folder owned by user {} with mode 0700; remove it or set XDG_RUNTIME_DIR",
        base.string(), uid));
  }
  return base;
}

fs::path user_runtime_base() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  const fs::path run_user = fs::path("/run/user") / std::to_string(::geteuid());
  std::error_code ec;
  if (fs::is_directory(run_user, ec)) return run_user;
  return private_runtime_base();
}

// <service_root_dir>/<the folder setting>, resolved.
fs::path under_root(std::string config::ServiceSettings::*folder) {
  const auto& settings = get_service_settings();
  return resolve_path(concat_paths({settings.service_root_dir, settings.*folder}));
}

}  // namespace

fs::path concat_paths(std::initializer_list<fs::path> parts) {
  if (parts.size() == 0) return fs::path(".");
  fs::path out;
  for (const auto& part : parts) out /= part;  // an absolute part replaces what came before
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path resolve_path(const fs::path& path) {
  fs::path resolved = fs::weakly_canonical(fs::absolute(path));
  // A trailing separator left on a path that does not exist is not part of its name.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

fs::path get_service_system_root_dir() { return resolve_path(get_service_settings().service_system_dir); }

fs::path get_service_root_dir() { return resolve_path(get_service_settings().service_root_dir); }

fs::path get_service_volume_dir() { return resolve_path(get_service_settings().service_volume_dir); }

const fs::path& get_system_runtime_dir() {
  static const fs::path path = [] {
    const auto& settings = get_service_settings();
    return resolve_path(concat_paths({user_runtime_base(), fs::path(config::SERVICE_APP_NAME), settings.group_unique()}));
  }();
  return path;
}

// A failed first computation leaves the static unset, so the next call computes again.
const fs::path& get_service_runtime_config_dir() {
  static const fs::path path = under_root(&config::ServiceSettings::runtime_dir);
  return path;
}

const fs::path& get_service_config_dir() {
  static const fs::path path = under_root(&config::ServiceSettings::config_dir);
  return path;
}

const fs::path& get_service_file_cache_path() {
  static const fs::path path = under_root(&config::ServiceSettings::file_cache_dir);
  return path;
}

std::size_t max_unix_socket_path_length() { return sizeof(sockaddr_un{}.sun_path) - 1; }

void check_unix_socket_path(const fs::path& path) {
  const std::size_t length = path.native().size();
  if (length > max_unix_socket_path_length()) {
    throw std::invalid_argument(fmt::format("Unix socket path {} is {} bytes long; the limit is {} bytes",
                                            path.string(), length, max_unix_socket_path_length()));
  }
}

}  // namespace ai_service_common::utils
