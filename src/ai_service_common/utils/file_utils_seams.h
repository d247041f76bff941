// Test seams of FileUtils: the one step of an atomic write that no test can make fail
// through the file system itself (flushing the folder after the rename).
//
// Thread safety: the replacement is atomic; a write in progress uses the function it read
// at its folder step.
#pragma once

namespace ai_service_common::utils {

// Flushes an open folder as fsync does: 0, or -1 with errno set.
using FolderSync = int (*)(int fd);

// Makes every later atomic write flush its folder with `sync` and returns the function used
// so far, for the caller to put back. Only tests call this.
FolderSync set_folder_sync_for_testing(FolderSync sync);

}  // namespace ai_service_common::utils
