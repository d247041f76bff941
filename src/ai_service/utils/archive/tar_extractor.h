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
// What one archive may write is bounded (ExtractionLimits), so that an archive of a few KB
// that unpacks to gigabytes cannot fill the disk the service keeps its state on. Each member
// is charged, before it is created, its declared size in whole 4 KiB blocks (at least one
// block, so that a flood of empty members counts too); the member that would take the
// archive past `max_bytes`, or leave less than `keep_free_bytes` free on the output
// folder's file system, is refused, and everything the archive has written is removed: the
// files, links and folders it made (files it replaced included).
//
// Errors: ArchiveError for the archive itself (not a tar archive, damaged or cut short), for
// every refused member and for an archive past its bounds; std::system_error for the file
// system (no space, file too large, no permission), naming the member;
// std::filesystem::filesystem_error when the output folder cannot be resolved.
//
// Thread safety: no shared state; never changes the working folder. Two calls must not
// unpack into the same folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace ai_service::utils::archive {

// The archive cannot be read, or one of its members is refused.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much one unpacking may write (see above).
struct ExtractionLimits {
  // The free space kept on the output folder's file system: room for the service's own
  // state and for the files of other rounds, whatever one archive holds.
  static constexpr std::uintmax_t kDefaultKeepFreeBytes = std::uintmax_t{1} << 30;

  // Bytes charged to the archive's members in all. No bound of its own by default: a raw
  // video may be as large as the disk allows.
  std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max();
  // Bytes that must stay free on the output folder's file system after each member. With 0
  // the free space is not looked at: the file system's own refusal is the only bound.
  std::uintmax_t keep_free_bytes = kDefaultKeepFreeBytes;
};

// Unpacks `archive_path` into the existing folder `output_dir` (see above).
void extract_tar_archive(const std::filesystem::path& archive_path, const std::filesystem::path& output_dir,
                         const ExtractionLimits& limits = {});

}  // namespace ai_service::utils::archive
