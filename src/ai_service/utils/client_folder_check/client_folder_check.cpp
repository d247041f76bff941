/*
 * Guards the move of a client's output folder by throwing unless the folder passes a chain of
 * checks. check_client_folder first requires an absolute path, then lets client_folder_refusal
 * judge links and location, and last looks at the disk for the directory and the expected file.
 * The first check that fails supplies the reason, so their order decides which message a folder
 * with several faults gets.
 */
#include "ai_service/utils/client_folder_check/client_folder_check.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/utils/folders.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace ai_service::utils::client_folder_check {
namespace {

namespace fs = std::filesystem;
using ai_service_common::exceptions::UnauthorizedFileWriteError;

// Whether every component of `outer` starts `inner` (both resolved, so compared by name).
bool contains(const fs::path& outer, const fs::path& inner) {
  // Reaching the end of `outer` means all its components matched: "/a/b" contains "/a/b/c" and
  // itself, but not "/a/bc".
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

[[noreturn]] void refuse(const fs::path& folder, std::string_view why) {
  throw UnauthorizedFileWriteError("Client folder " + folder.string() + " cannot be taken: " + std::string(why));
}

}  // namespace

std::optional<std::string> client_folder_refusal(const fs::path& folder) {
  // "link/" would name the link's target: test the path without trailing separators.
  std::string plain = folder.string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  // With the error_code overload a missing path yields a status that is not a symlink, rather than
  // an exception.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(plain, error))) return "a symbolic link";

  // Links in the components above the folder are followed: what counts is where it lies.
  const fs::path resolved = ai_service_common::utils::resolve_path(folder);
  if (resolved == resolved.root_path()) return "the file-system root";
  for (const fs::path& service_folder :
       {ai_service_common::utils::get_service_root_dir(), ai_service_common::utils::get_service_system_root_dir(),
        ai_service_common::utils::get_service_volume_dir()}) {
    // Both directions count: moving an ancestor would carry the service folder along, and moving a
    // descendant would take away part of it.
    if (contains(service_folder, resolved) || contains(resolved, service_folder)) {
      return "it overlaps the service folder " + service_folder.string();
    }
  }
  return std::nullopt;
}

void check_client_folder(const fs::path& folder, std::string_view expected_file) {
  // A relative path would be looked up from this process's working directory, so it is refused
  // before the file system is asked.
  if (folder.empty() || !folder.is_absolute()) refuse(folder, "not an absolute path");
  if (const auto reason = client_folder_refusal(folder)) refuse(folder, *reason);
  std::error_code error;
  // A missing path, a plain file and a failed status query all give a type other than directory,
  // so the error code itself need not be read.
  if (!fs::is_directory(fs::symlink_status(folder, error))) refuse(folder, "not an existing directory");
  const fs::path resolved = ai_service_common::utils::resolve_path(folder);
  // symlink_status does not follow the last component, so a link with the expected name is refused
  // even when its target is a regular file.
  if (!fs::is_regular_file(fs::symlink_status(resolved / expected_file, error))) {
    refuse(folder, "it holds no regular file " + std::string(expected_file));
  }
}

}  // namespace ai_service::utils::client_folder_check
