/*
 * Fixes three folder paths once per process and exports them as environment variables; the other
 * two functions go through that same call, so whichever runs first does the setup.
 */
#include "tests/support/service_folders.h"

#include "tests/support/settings_sandbox.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace ai_service::testing {
namespace {

void set_environment(const char* name, const std::filesystem::path& value) {
  if (::setenv(name, value.c_str(), 1) != 0) throw std::runtime_error(std::string("cannot set ") + name);
}

}  // namespace

const ServiceFolders& service_folders() {
  // Not leaked: the temporary folder goes away at the end of the test process.
  static TempDir dir;
  // If set_environment throws, this static stays uninitialised and the next call runs the lambda
  // again with the same dir.
  static const ServiceFolders folders = [] {
    ServiceFolders made{dir / "root", dir / "system", dir / "volume"};
    set_environment("SERVICE_ROOT_DIR", made.root);
    set_environment("SERVICE_SYSTEM_DIR", made.system);
    set_environment("SERVICE_VOLUME_DIR", made.volume);
    return made;
  }();
  return folders;
}

void use_service_folders(SettingsSandbox& sandbox) {
  const auto& folders = service_folders();
  // The export in service_folders() happens only once, so each sandbox needs the values set again.
  sandbox.set_env("SERVICE_ROOT_DIR", folders.root.string());
  sandbox.set_env("SERVICE_SYSTEM_DIR", folders.system.string());
  sandbox.set_env("SERVICE_VOLUME_DIR", folders.volume.string());
}

std::filesystem::path fresh_service_root() {
  const auto& root = service_folders().root;
  // Removes the folder itself, not just its contents; a missing one is no error.
  std::filesystem::remove_all(root / "runtime");
  return root;
}

}  // namespace ai_service::testing
