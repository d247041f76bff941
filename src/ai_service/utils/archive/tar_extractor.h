// Unpacks a tar archive that came from outside the service into one folder, and nowhere else.
//
// The compression is recognised from the content (gzip, bzip2, xz, or none), whatever the
// file is called, by libarchive's built-in decompressors alone (no outside program is ever
// started); only tar formats are read. Members are written under their archive names
// below the output folder, in archive order, replacing files of the same name. Nothing but
// regular files, folders and links that stay inside the folder is accepted; the first member
// refused stops the unpacking:
//   - a name that is empty, absolute, or climbs through "..";
//   - a member whose path passes through a symbolic link on disk;
//   - a symbolic link whose target is absolute or, read from the link's folder, leaves the
//     output folder (also through links made before it);
//   - a hard link whose target is not a regular file written earlier from the same archive;
//   - FIFOs, sockets, character and block devices.
// Owners, permissions (set-id bits included), times, ACLs, extended attributes and file flags
// are never restored: files get mode 0644 and folders 0755, less the umask. Members written
// before a failure stay; a refused member is never created, a member that cannot be written
// whole (no space, the file size limit, more data than its size) is removed, and a link
// found leading out after the unpacking is removed.
//
// Errors: ArchiveError for the archive itself (not a tar archive, damaged or cut short) and
// for every refused member; std::system_error for the file system (no space, file too large,
// no permission), naming the member; std::filesystem::filesystem_error when the output folder
// cannot be resolved.
//
// Thread safety: no shared state; never changes the working folder. Two calls must not
// unpack into the same folder at once.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace ai_service::utils::archive {

// The archive cannot be read, or one of its members is refused.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unpacks `archive_path` into the existing folder `output_dir` (see above).
void extract_tar_archive(const std::filesystem::path& archive_path, const std::filesystem::path& output_dir);

}  // namespace ai_service::utils::archive
