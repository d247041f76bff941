/*
 * Runs the folder check against real directories, files and links in a temporary folder and in the
 * test's service folders. One test covers folders that are taken; the other builds one folder for
 * each kind of refusal, walks a table of paths and expected reasons, and then calls
 * client_folder_refusal alone to show which conditions it leaves to check_client_folder.
 */
#include "ai_service/utils/client_folder_check/client_folder_check.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "tests/support/file_text.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ai_service::utils::client_folder_check {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::write_file;
using ai_service_common::exceptions::UnauthorizedFileWriteError;
using ::testing::HasSubstr;

// A folder as the desktop client leaves it: holding info.json.
fs::path client_folder(const fs::path& path) {
  // The file's name matches the `expected_file` that the tests pass, so a folder built here can
  // fail only for its place or kind.
  write_file(path / "info.json", "{}");
  return path;
}

// The second path reaches the same "out" folder through the link "via", so its last component is a
// real directory and the link test does not fire.
TEST(ClientFolderCheckTest, AFolderOutsideTheServiceFoldersHoldingTheFileIsTaken) {
  ai_service::testing::TempDir client;
  EXPECT_NO_THROW(check_client_folder(client_folder(client / "out"), "info.json"));
  // Links above the folder are followed; only the folder itself must not be one.
  fs::create_directory_symlink(client.path(), client / "via");
  EXPECT_NO_THROW(check_client_folder(client / "via" / "out", "info.json"));
}

// Each folder is built to break one rule, so that the reason in the message shows which check
// refused it.
TEST(ClientFolderCheckTest, EveryOtherFolderIsRefusedWithItsReason) {
  const auto& folders = ai_service::testing::service_folders();
  ai_service::testing::TempDir client;
  const fs::path good = client_folder(client / "good");
  fs::create_directory_symlink(good, client / "linked");
  write_file(client / "a-file", "text");
  fs::create_directories(client / "empty");
  // Here info.json exists but is a directory, so a test for mere existence would wrongly accept
  // the folder.
  fs::create_directories(client / "dir-named-info" / "info.json");
  fs::create_directories(client / "linked-info");
  // The link leads to a valid regular file; the refusal shows that the check looks at the entry
  // itself and not at its target.
  fs::create_symlink(good / "info.json", client / "linked-info" / "info.json");
  client_folder(folders.root / "file_cache" / "inside");
  client_folder(folders.volume / "inside-volume");
  // No info.json is needed in this one: the overlap is found before the contents are looked at.
  std::filesystem::create_directories(folders.system);

  // The service folder cases give only the start of the reason, because the real text goes on with
  // the path of the folder that was hit. The parent of the root covers the ancestor direction, the
  // others a folder equal to or inside a service folder.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"", "not an absolute path"},
      {"relative/out", "not an absolute path"},
      {client / "missing", "not an existing directory"},
      {client / "a-file", "not an existing directory"},
      {client / "linked", "a symbolic link"},
      {(client / "linked").string() + "/", "a symbolic link"},
      {"/", "the file-system root"},
      {folders.root / "file_cache" / "inside", "it overlaps the service folder"},
      {folders.volume / "inside-volume", "it overlaps the service folder"},
      {folders.system, "it overlaps the service folder"},
      {folders.root.parent_path(), "it overlaps the service folder"},
      {client / "empty", "it holds no regular file info.json"},
      {client / "dir-named-info", "it holds no regular file info.json"},
      {client / "linked-info", "it holds no regular file info.json"},
  };
  for (const auto& [folder, reason] : cases) {
    SCOPED_TRACE(folder.string());
    try {
      check_client_folder(folder, "info.json");
      // Reached only when no exception came; it records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "taken";
    } catch (const UnauthorizedFileWriteError& error) {
      EXPECT_THAT(error.what(), HasSubstr("Client folder " + folder.string() + " cannot be taken: " + reason));
    }
  }
  // Where a folder lies alone: a missing one or one without the expected file passes.
  EXPECT_EQ(client_folder_refusal(client / "missing"), std::nullopt);
  EXPECT_EQ(client_folder_refusal(client / "empty"), std::nullopt);
  EXPECT_EQ(client_folder_refusal("/"), "the file-system root");
  // The name looked for is the caller's.
  EXPECT_NO_THROW(check_client_folder(good, "info.json"));
  // The same folder passed just above with info.json, so only the changed file name can cause this
  // refusal.
  EXPECT_THROW(check_client_folder(good, "final_content.json"), UnauthorizedFileWriteError);
}

}  // namespace
}  // namespace ai_service::utils::client_folder_check
