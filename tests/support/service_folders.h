// The service folders of a test process. The service reads its folder settings once per
// process, so all tests of one program share one set of folders: made in a temporary folder
// at the first call and handed to the settings through SERVICE_ROOT_DIR, SERVICE_SYSTEM_DIR
// and SERVICE_VOLUME_DIR. Make the first call before anything reads the settings (a test
// fixture's SetUp is early enough); the folders are removed when the process ends.
// For components that rely on the once-computed folders (runtime records, stores); tests of
// the settings themselves use SettingsSandbox (settings_sandbox.h) instead.
//
// Thread safety: the first call is thread-safe; clearing folders is for one test at a time.
#pragma once

#include <filesystem>

namespace ai_service::testing {

class SettingsSandbox;

struct ServiceFolders {
  std::filesystem::path root;    // SERVICE_ROOT_DIR
  std::filesystem::path system;  // SERVICE_SYSTEM_DIR
  std::filesystem::path volume;  // SERVICE_VOLUME_DIR
};

const ServiceFolders& service_folders();

// Hands the process's service folders to the settings of `sandbox` (which clears every
// settings key of the environment), so that code under test reads and writes them.
void use_service_folders(SettingsSandbox& sandbox);

// The service root with its runtime-record folder emptied, so that no record of an earlier
// test of the same process is found.
std::filesystem::path fresh_service_root();

}  // namespace ai_service::testing
