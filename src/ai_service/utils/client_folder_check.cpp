/*
 * Decides whether a folder named by the desktop client may be moved, and turns a refusal into a
 * logged warning and an exception. check_client_folder asks client_folder_refusal for a reason;
 * that function tests the path as given for being a link, then resolves it and compares its place
 * with the root and the service folders.
 */
#include "ai_service/utils/client_folder_check.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service_common/utils/folders.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace ai_service::utils {

namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it, by whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // With outer "/srv/app" and inner "/srv/apple" the walk stops at "app" against "apple", so
  // sharing the start of a name does not count as lying below.
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  // A trailing empty component (a path ending in a separator) matches anything.
  return mismatch.first == outer.end() || (std::next(mismatch.first) == outer.end() && mismatch.first->empty());
}

}  // namespace

std::optional<std::string> client_folder_refusal(const fs::path& folder) {
  // "link/" would name the link's target: test the path without trailing separators.
  std::string plain = folder.string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  std::error_code ec;
  // The error_code overload reports a missing path as a status instead of throwing, so such a path
  // goes on to the checks of its place.
  if (fs::is_symlink(fs::symlink_status(plain, ec))) return "it is a symbolic link";
  const fs::path resolved = ai_service_common::utils::resolve_path(folder);
  if (resolved == resolved.root_path()) return "it is the root folder";
  const std::array<fs::path, 3> service_folders{ai_service_common::utils::get_service_root_dir(),
                                                ai_service_common::utils::get_service_system_root_dir(),
                                                ai_service_common::utils::get_service_volume_dir()};
  for (const fs::path& service_folder : service_folders) {
    // A folder equal to a service folder satisfies both tests, so this one, coming first, decides
    // its wording.
    if (is_within(service_folder, resolved)) return "it holds the service folder " + service_folder.string();
    if (is_within(resolved, service_folder)) return "it lies in the service folder " + service_folder.string();
  }
  return std::nullopt;
}

void check_client_folder(const fs::path& folder, ai_service_common::utils::Logger& log) {
  const auto reason = client_folder_refusal(folder);
  if (!reason) return;
  const std::string message = "Refused folder " + folder.string() + " named by the desktop client: " + *reason;
  log.warning("{}", message);
  throw exceptions::FileIndexError(models::FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED, message);
}

}  // namespace ai_service::utils
