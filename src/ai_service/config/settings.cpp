#include "ai_service/config/settings.h"

#include "ai_service_common/config/settings_loader.h"

namespace ai_service::config {

std::shared_ptr<const Settings> SettingsSingleton::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SettingsSingleton::initialize() {
  // Everything is read and checked before the one swap that publishes it.
  auto next = std::make_shared<const Settings>(ai_service_common::config::load_settings<Settings>());
  std::lock_guard lock(mutex_);
  current_ = std::move(next);
}

std::shared_ptr<const Settings> get_common_settings() { return SettingsSingleton::construct().current(); }

}  // namespace ai_service::config
