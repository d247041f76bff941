// The service's folders as absolute paths, from the service-wide settings. The accessors
// only compute paths: none creates, tests or touches a folder, except the per-user runtime
// folder's last-resort base (see get_system_runtime_dir).
//
// Paths are resolved: absolute against the working folder at the time, "." and ".."
// removed, symbolic links followed along the part that exists.
//
// Thread safety: every accessor may be called from any thread. Ownership: the once-computed
// paths are held for the life of the process and returned by reference.
#pragma once

#include <filesystem>
#include <initializer_list>

namespace ai_service_common::utils {

// Joins the parts in order; an absolute part starts the path afresh. No parts give ".".
std::filesystem::path concat_paths(std::initializer_list<std::filesystem::path> parts);

// `path` made absolute against the working folder, symbolic links followed as far as the
// path exists, "." and ".." removed. Does not fail for a path that does not exist.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, compared component by component (both taken as
// they are: resolve them first where links or ".." may take part).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The three top folders, from service_system_dir, service_root_dir and service_volume_dir,
// resolved anew at every call.
std::filesystem::path get_service_system_root_dir();
std::filesystem::path get_service_root_dir();
std::filesystem::path get_service_volume_dir();

// Computed at the first successful call and then returned unchanged for the process:
// the per-user runtime folder of this group (where the Unix-domain sockets live),
// <root>/<runtime_dir>, <root>/<config_dir> and <root>/<file_cache_dir>.
//
// The per-user runtime folder is <base>/ai_service/<group_unique>, the base being
// $XDG_RUNTIME_DIR when set, else /run/user/<uid> when it exists, else <tmp>/runtime-<uid>,
// which is created with mode 0700 when missing and must be owned by this user and closed
// to others (std::runtime_error otherwise).
const std::filesystem::path& get_system_runtime_dir();
const std::filesystem::path& get_service_runtime_config_dir();
const std::filesystem::path& get_service_config_dir();
const std::filesystem::path& get_service_file_cache_path();

// The longest Unix-domain socket path the platform accepts, in bytes.
std::size_t max_unix_socket_path_length();

// Throws std::invalid_argument naming the path and the limit when a Unix-domain socket at
// `path` could not be bound or connected to because the path is too long.
void check_unix_socket_path(const std::filesystem::path& path);

}  // namespace ai_service_common::utils
