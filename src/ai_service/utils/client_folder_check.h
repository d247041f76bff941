// The check of a folder that the desktop client names before the service moves it into its
// own folders: the move takes the folder out of its place and the round's clean-up deletes it,
// so a folder whose loss would harm the machine or the service is refused.
//
// Refused: a symbolic link (the folder itself, not its parents); the file-system root; a
// service folder (root, system, volume) or an ancestor of one; a folder inside a service
// folder. Paths are compared resolved (absolute, links of the parents followed, "." and ".."
// gone) by whole components. A folder that does not exist is not refused here: the move
// fails on it.
//
// Thread safety: reads the settings and the file system only; any thread.
#pragma once

#include "ai_service_common/utils/logger.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ai_service::utils {

// Why `folder` may not be moved, or absent when it may.
std::optional<std::string> client_folder_refusal(const std::filesystem::path& folder);

// Throws FileIndexError API_GET_DOCUMENT_PATH_FAILED "Refused folder <folder> named by the
// desktop client: <reason>" after logging the same text as one warning on `log`, when
// client_folder_refusal names a reason.
void check_client_folder(const std::filesystem::path& folder, ai_service_common::utils::Logger& log);

}  // namespace ai_service::utils
