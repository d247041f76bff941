// The check made on a folder that the desktop client names as its output (a converted text
// file, a parsed document) before the service moves it into its file cache. The move waives
// the usual source check, since the folder lies in the client's storage; so this check
// decides instead whether the folder may be taken: the client's reply is outside input, and
// a folder the service did not expect would be moved away from its owner and later deleted
// with the file cache.
//
// Thread safety: stateless; reads the file system and the service folders' settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::utils::client_folder_check {

// Why `folder` may not be moved, judged by what it is and where it lies alone: a symbolic link
// (the folder itself, trailing separators ignored), the file-system root, or a folder inside
// or an ancestor of the service root, system or volume folder (all compared resolved). Absent
// when none of these holds; a folder that does not exist is not refused here.
std::optional<std::string> client_folder_refusal(const std::filesystem::path& folder);

// Returns normally when `folder` may be moved into the file cache: an absolute path naming an
// existing directory that is not itself a symbolic link, not the file-system root, neither
// inside nor an ancestor of the service root, system or volume folder (all compared
// resolved), and holding a regular file (not a link) named `expected_file`. Otherwise throws
// exceptions::UnauthorizedFileWriteError "Client folder <folder> cannot be taken: <why>".
void check_client_folder(const std::filesystem::path& folder, std::string_view expected_file);

}  // namespace ai_service::utils::client_folder_check
