/*
 * Checks the folder accessors and path helpers against settings and environment variables that
 * each test places in a sandbox. The accessors that return a reference keep their first result in
 * a function-local static, so a process that has called one cannot see later settings. Tests of
 * those accessors therefore evaluate them through run_in_child, which hands the result back as a
 * string to compare. The remaining helpers hold no computed path and are called directly.
 */
#include "ai_service_common/utils/folders.h"

#include "tests/support/child_process.h"
#include "tests/support/settings_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ai_service_common::utils {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::run_in_child;
using ai_service::testing::SettingsSandbox;

// Joins the six paths into one string, one per line, since a child run yields a single string. The
// expected text in the defaults test must keep this order.
std::string all_folders() {
  return get_service_root_dir().string() + "\n" + get_service_system_root_dir().string() + "\n" +
         get_service_volume_dir().string() + "\n" + get_service_runtime_config_dir().string() + "\n" +
         get_service_config_dir().string() + "\n" + get_service_file_cache_path().string();
}

TEST(Folders, DefaultsLieBesideTheWorkingFolderAndNothingIsCreated) {
  SettingsSandbox sandbox;
  const fs::path p = sandbox.path();
  EXPECT_EQ(run_in_child(all_folders), (p / ".aiservice").string() + "\n" + (p / ".aiservice_system").string() +
                                           "\n" + (p / ".aiservice_volume").string() + "\n" +
                                           (p / ".aiservice/runtime").string() + "\n" +
                                           (p / ".aiservice/config").string() + "\n" +
                                           (p / ".aiservice/file_cache").string());
  // A single entry shows that computing all six paths left no folder behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(p), fs::directory_iterator()), 1);  // only work/
}

TEST(Folders, AbsoluteSettingsPlaceFoldersThere) {
  SettingsSandbox sandbox;
  const fs::path root = sandbox.path() / "elsewhere" / "root";
  sandbox.set_env("SERVICE_ROOT_DIR", root.string());
  // An absolute folder setting replaces the root when concat_paths joins them, so the runtime
  // folder is "rt" itself, while config and file_cache stay under the root.
  sandbox.set_env("RUNTIME_DIR", (sandbox.path() / "rt").string());
  EXPECT_EQ(run_in_child([] {
              return get_service_runtime_config_dir().string() + "\n" + get_service_config_dir().string() + "\n" +
                     get_service_file_cache_path().string();
            }),
            (sandbox.path() / "rt").string() + "\n" + (root / "config").string() + "\n" + (root / "file_cache").string());
}

TEST(Folders, OnceComputedFoldersIgnoreALaterWorkingFolder) {
  SettingsSandbox sandbox;
  fs::create_directories(sandbox.path() / "other" / "bin");
  const std::string result = run_in_child([&] {
    // Held as a copy: the accessor returns the same static object at each call, so a reference
    // would be compared with itself and always match.
    const fs::path config_before = get_service_config_dir();
    fs::current_path(sandbox.path() / "other" / "bin");
    return (get_service_config_dir() == config_before ? std::string("same") : std::string("moved")) + " " +
           get_service_root_dir().string();
  });
  // The root folder is resolved anew at each call, so from other/bin its default now lies in
  // other/, while the config folder keeps its first value.
  EXPECT_EQ(result, "same " + (sandbox.path() / "other" / ".aiservice").string());
}

TEST(Folders, RootReachedThroughALinkResolvesToItsTarget) {
  SettingsSandbox sandbox;
  fs::create_directories(sandbox.path() / "real");
  fs::create_directory_symlink(sandbox.path() / "real", sandbox.path() / "link");
  // "sub" does not exist, so only the part up to the link is followed and "sub/.." is removed by
  // text. That leaves a trailing separator, which resolve_path has to strip for the comparison to
  // hold.
  sandbox.set_env("SERVICE_ROOT_DIR", "../link/./sub/..");
  EXPECT_EQ(get_service_root_dir(), sandbox.path() / "real");
}

TEST(Folders, RuntimeFolderIsPerUserAndPerGroup) {
  SettingsSandbox sandbox;
  sandbox.set_env("XDG_RUNTIME_DIR", (sandbox.path() / "xdg").string());
  // Of these 17 characters the folder name keeps the first 13, "abcdefghijklm".
  sandbox.set_env("GROUP_ID", "abcdefghijklmnopq");
  EXPECT_EQ(run_in_child([] { return get_system_runtime_dir().string(); }),
            (sandbox.path() / "xdg" / "ai_service" / "abcdefghijklm").string());
  // A base taken from XDG_RUNTIME_DIR is used as given and is not created.
  EXPECT_FALSE(fs::exists(sandbox.path() / "xdg"));
}

TEST(Folders, RuntimeFallbackIsAPrivateFolderCheckedBeforeUse) {
  // An existing /run/user/<uid> is chosen before the temporary folder, so the fallback cannot be
  // reached on such a system.
  if (fs::is_directory(fs::path("/run/user") / std::to_string(::geteuid()))) {
    GTEST_SKIP() << "this system has a per-user runtime folder";
  }
  SettingsSandbox sandbox;
  sandbox.unset_env("XDG_RUNTIME_DIR");
  // temp_directory_path() looks at TMPDIR, which puts the fallback base inside the sandbox.
  sandbox.set_env("TMPDIR", sandbox.path().string());
  const fs::path base = sandbox.path() / ("runtime-" + std::to_string(::geteuid()));
  EXPECT_EQ(run_in_child([] { return get_system_runtime_dir().string(); }),
            (base / "ai_service" / "default").string());
  struct stat info {};
  ASSERT_EQ(::stat(base.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A base that others can enter is refused.
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The mode is now 0750, so its bits under 077 are 050 and the check throws. That the folder
  // already exists is no error by itself.
  EXPECT_THAT(run_in_child([] { return get_system_runtime_dir().string(); }),
              ::testing::HasSubstr("with mode 0700"));
}

TEST(Folders, SocketPathLongerThanThePlatformLimitIsRefused) {
  const std::size_t limit = max_unix_socket_path_length();
  // The leading slash counts too: "/" and limit - 1 letters make exactly the limit, and one more
  // letter exceeds it.
  EXPECT_NO_THROW(check_unix_socket_path(fs::path("/" + std::string(limit - 1, 's'))));
  EXPECT_THROW(check_unix_socket_path(fs::path("/" + std::string(limit, 's'))), std::invalid_argument);
}

TEST(Folders, ConcatPaths) {
  EXPECT_EQ(concat_paths({}), fs::path("."));
  EXPECT_EQ(concat_paths({"a", "b", "c.json"}), fs::path("a/b/c.json"));
  // "/abs" discards the "a" before it, and "c" is then added below it.
  EXPECT_EQ(concat_paths({"a", "/abs", "c"}), fs::path("/abs/c"));
}

}  // namespace
}  // namespace ai_service_common::utils
