// A settings sandbox (settings_sandbox.h) whose folder settings name the test process's
// service folders (service_folders.h), for tests of tasks that work in the file cache. The
// file cache is emptied when the sandbox goes away, so that no test sees another's files.
//
//   ServiceFoldersSandbox folders;
//   folders.settings().set_env("SERVICE_FRONTEND", "Tessel");
//
// Thread safety: as SettingsSandbox: build it on the test's main thread.
#pragma once

#include "ai_service_common/utils/folders.h"
#include "tests/support/service_folders.h"
#include "tests/support/settings_sandbox.h"

#include <filesystem>

namespace ai_service::testing {

class ServiceFoldersSandbox {
 public:
  ServiceFoldersSandbox() {
    const auto& folders = service_folders();
    settings_.set_env("SERVICE_ROOT_DIR", folders.root.string());
    settings_.set_env("SERVICE_SYSTEM_DIR", folders.system.string());
    settings_.set_env("SERVICE_VOLUME_DIR", folders.volume.string());
  }
  ~ServiceFoldersSandbox() { std::filesystem::remove_all(ai_service_common::utils::get_service_file_cache_path()); }
  ServiceFoldersSandbox(const ServiceFoldersSandbox&) = delete;
  ServiceFoldersSandbox& operator=(const ServiceFoldersSandbox&) = delete;

  SettingsSandbox& settings() { return settings_; }

 private:
  SettingsSandbox settings_;
};

}  // namespace ai_service::testing
