// Real file-system limits for tests of code that must notice a write that did not go
// through: a tmpfs of a few pages mounted over a folder (the disk fills up: ENOSPC), or a
// file size limit on the process (EFBIG), kept or lifted after the first write it refuses.
//
// Each changes the whole process for the rest of its life, so call them only in a forked
// child (testing::run_in_child) that runs no other thread yet: a user namespace cannot be
// entered by a process with threads. The mount is seen by that child alone and goes away
// with it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ai_service::testing {

// Mounts a tmpfs of `bytes` bytes (whole pages) over the existing folder `at`, in a private
// mount namespace of the calling process (inside a new user namespace unless the process
// may make a mount namespace on its own). Returns nothing when mounted, else why it cannot
// be done here (a kernel or container that forbids such namespaces): the test then skips.
std::optional<std::string> mount_small_file_system(const std::filesystem::path& at, std::size_t bytes);

// Limits every file the process writes to `bytes` bytes and ignores SIGXFSZ, so that a
// write past the limit fails with EFBIG instead of ending the process. Throws
// std::system_error when the limit cannot be set.
void limit_file_size(std::size_t bytes);

// As limit_file_size, but only until the first write that the limit refuses: the SIGXFSZ of
// that refusal lifts the limit again, like a disk on which space comes free. The write that
// reached the limit stays cut short and fails, and the writes after it go through, so that
// a file can come out at its full size with a part missing. Throws std::system_error when
// the limit or the signal handler cannot be set.
void limit_file_size_until_refused(std::size_t bytes);

}  // namespace ai_service::testing
