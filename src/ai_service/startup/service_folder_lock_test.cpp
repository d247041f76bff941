/*
 * Takes real locks in temporary folders to check that a second hold is refused, even within one
 * process, until the first is released, and that a link or a folder at the lock file's path makes
 * the constructor throw.
 */
#include "ai_service/startup/service_folder_lock.h"

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ai_service::startup {
namespace {

namespace fs = std::filesystem;

TEST(ServiceFolderLockTest, OneHolderAtATimeAndTheRefusalNamesTheHolder) {
  ai_service::testing::TempDir dir;
  const fs::path root = dir / "root";
  // Optional, so that reset() below can release the lock before the scope ends.
  std::optional<ServiceFolderLock> first;
  first.emplace(root);
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ai_service::testing::read_file(first->path()), std::to_string(::getpid()));

  // Another open of the file is refused, in this process as in any other.
  try {
    ServiceFolderLock second(root);
    // Without this, a granted second lock would throw nothing and the test would pass.
    ADD_FAILURE() << "a second hold was granted";
  } catch (const ServiceFolderLockedError& e) {
    EXPECT_EQ(std::string(e.what()), "Another service is running on the folder " + root.string() + " (process " +
                                         std::to_string(::getpid()) + "): " + (root / "service.lock").string() +
                                         " is locked.");
  }
  first.reset();
  // Releasing closes the descriptor but leaves the file, so this locks an existing file.
  EXPECT_NO_THROW(ServiceFolderLock again(root));
}

TEST(ServiceFolderLockTest, AnythingButARegularFileAtTheLockPathIsRefused) {
  ai_service::testing::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  ai_service::testing::write_file(dir / "elsewhere", "someone else's");
  fs::create_symlink(dir / "elsewhere", root / "service.lock");
  EXPECT_THROW(ServiceFolderLock lock(root), std::system_error);
  // The constructor truncates the file it locks and writes its process id there; unchanged text
  // shows the link was not followed.
  EXPECT_EQ(ai_service::testing::read_file(dir / "elsewhere"), "someone else's");

  // Removes the link itself, not its target, freeing the name for a folder.
  fs::remove(root / "service.lock");
  fs::create_directory(root / "service.lock");
  EXPECT_THROW(ServiceFolderLock lock(root), std::system_error);
}

}  // namespace
}  // namespace ai_service::startup
