// A sandbox for tests that read the settings: a temporary folder whose "work" subfolder is
// the working folder, no settings key in the environment, and the service-wide settings
// read afresh. With the default settings the service folders then lie in the temporary
// folder (root <tmp>/.aiservice, system <tmp>/.aiservice_system, volume
// <tmp>/.aiservice_volume). Everything is restored when the sandbox goes away.
//
// Folders that are computed once per process (get_service_config_dir, ...) are not reset:
// tests of those run in a child process (child_process.h).
//
// Thread safety: not thread-safe; changes the process environment and working folder, so
// create it on the test's main thread while no other thread runs.
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::testing {

class SettingsSandbox {
 public:
  SettingsSandbox();
  ~SettingsSandbox();
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

  // The temporary folder, the parent of the working folder.
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path work_dir() const { return dir_ / "work"; }

  // Sets or removes an environment variable for the sandbox's lifetime, and has the
  // service-wide settings read again at their next use.
  void set_env(const std::string& key, const std::string& value);
  void unset_env(const std::string& key);

  // Writes a dotenv file (".env" or ".env.local") into the working folder, and has the
  // service-wide settings read again at their next use.
  void write_dotenv(const std::string& name, std::string_view text);

  // Has the service-wide settings read again at their next use.
  static void reread_service_settings();

 private:
  void remember(const std::string& key);

  TempDir dir_;
  std::filesystem::path previous_cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace ai_service::testing
