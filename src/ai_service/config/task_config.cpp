#include "ai_service/config/task_config.h"

#include "ai_service/config/settings.h"
#include "ai_service_common/utils/config_wrapper.h"
#include "ai_service_common/utils/folders.h"

#include <mutex>

namespace ai_service::config {

namespace {

using Holder = ai_service_common::utils::ConfigWrapper<TaskEnableConfig>;

// One lock for every call in the process: each call builds its own holder over the same
// file, so the holders' own locks would not keep two calls apart.
std::mutex& task_config_mutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

// A new holder over the current file. A file that does not load is set aside as
// "<name>.bad" (an error on the common log names it), so the user's switches survive for
// repair by hand, and the holder starts from the defaults with no file.
Holder open_task_config() {
  const auto folder = ai_service_common::utils::get_service_volume_dir();
  const std::string name = get_common_settings()->task_config_filename();
  ai_service_common::utils::FileUtils::set_aside_unloadable<TaskEnableConfig>(folder / name, "task configuration");
  return Holder(folder, name);
}

}  // namespace

std::vector<std::string> get_default_ocr_languages() { return {"enu", "cht"}; }

TaskEnableConfig get_task_config() {
  std::lock_guard lock(task_config_mutex());
  Holder holder = open_task_config();
  TaskEnableConfig config = holder.config().value();
  // A missing file and an empty language list are repaired by one whole-file write.
  bool repair = !holder.is_existed();
  if (config.ocr.languages.empty()) {
    config.ocr.languages = get_default_ocr_languages();
    repair = true;
  }
  if (repair) {
    holder.overwrite(config);
    holder.save();
  }
  return config;
}

TaskEnableConfig update_task_config(const TaskConfigUpdate& update) {
  std::lock_guard lock(task_config_mutex());
  Holder holder = open_task_config();
  TaskEnableConfig config = holder.config().value();
  if (update.enabled) config.enabled = *update.enabled;
  if (update.ocr_enabled) config.ocr.enabled = *update.ocr_enabled;
  if (update.ocr_languages) config.ocr.languages = *update.ocr_languages;
  if (update.image_caption_enabled) config.image_caption.enabled = *update.image_caption_enabled;
  if (update.stt_enabled) config.stt.enabled = *update.stt_enabled;
  if (update.embedding_enabled) config.embedding.enabled = *update.embedding_enabled;
  holder.overwrite(config);
  holder.save();
  return config;
}

}  // namespace ai_service::config
