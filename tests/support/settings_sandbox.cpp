/*
 * Gives a test a clean settings environment and undoes it afterwards. The constructor enters the
 * temporary work folder, then clears matching variables through unset_env, so that remember stores
 * their old values in saved_, which the destructor plays back. Changes end in
 * reread_service_settings, which drops the settings singleton.
 */
#include "tests/support/settings_sandbox.h"

#include "ai_service/config/settings.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/config/settings_loader.h"

#include <cstdlib>
#include <fstream>
#include <set>

extern char** environ;

namespace ai_service::testing {
namespace {

// Every key either settings record reads, in lower case.
std::set<std::string> settings_keys() {
  using ai_service_common::config::settings_keys;
  std::set<std::string> keys;
  for (auto& key : settings_keys<ai_service_common::config::ServiceSettings>()) keys.insert(key);
  for (auto& key : settings_keys<ai_service::config::Settings>()) keys.insert(key);
  return keys;
}

}  // namespace

SettingsSandbox::SettingsSandbox() : previous_cwd_(std::filesystem::current_path()) {
  std::filesystem::create_directories(work_dir());
  std::filesystem::current_path(work_dir());
  const auto keys = settings_keys();
  std::vector<std::string> present;
  // Names are collected first and removed after the loop, because unsetenv changes the array being
  // walked. Matching ignores case, but removal needs the name as spelled.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (keys.contains(ai_service_common::config::lower_ascii(name))) present.emplace_back(name);
  }
  for (const auto& name : present) unset_env(name);
  reread_service_settings();
}

SettingsSandbox::~SettingsSandbox() {
  for (const auto& [key, value] : saved_) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
  // Leaves the work folder before dir_, destroyed after this body, removes it; the error code
  // keeps a failure from throwing here.
  std::error_code ec;
  std::filesystem::current_path(previous_cwd_, ec);
  reread_service_settings();
}

void SettingsSandbox::remember(const std::string& key) {
  // The first call for a key wins: after two set_env calls on it, saved_ still holds the value
  // from before both, or nullopt if it was unset.
  if (saved_.contains(key)) return;
  const char* value = std::getenv(key.c_str());
  saved_[key] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void SettingsSandbox::set_env(const std::string& key, const std::string& value) {
  remember(key);
  ::setenv(key.c_str(), value.c_str(), 1);
  reread_service_settings();
}

void SettingsSandbox::unset_env(const std::string& key) {
  remember(key);
  ::unsetenv(key.c_str());
  reread_service_settings();
}

void SettingsSandbox::write_dotenv(const std::string& name, std::string_view text) {
  std::ofstream out(work_dir() / name, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  reread_service_settings();
}

void SettingsSandbox::reread_service_settings() {
  ai_service_common::config::ServiceSettingsSingleton::reset_instance();
}

}  // namespace ai_service::testing
