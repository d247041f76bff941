#include "ai_service/config/task_config.h"

#include "ai_service/config/settings.h"
#include "ai_service_common/utils/config_wrapper.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/logger.h"

#include <filesystem>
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

// A new holder over the current file, holding what it loaded or the defaults. A link at
// the name is kept: what it leads to is what is read, set aside and written. A regular file
// that does not load is set aside as "<name>.bad" beside it (an error on the common log
// names it), so the user's switches survive for repair by hand, and the holder starts from
// the defaults with no file. Anything else that does not load (a folder, a FIFO, a link to
// one) is left where it is: the holder holds the defaults, logged on the common log, and
// `loaded` is false so that no repair is written over it.
Holder open_task_config(bool& loaded) {
  namespace fs = std::filesystem;
  using ai_service_common::utils::FileUtils;
  const auto folder = ai_service_common::utils::get_service_volume_dir();
  const std::string name = get_common_settings()->task_config_filename();
  const fs::path path = folder / name;
  try {
    FileUtils::set_aside_unloadable<TaskEnableConfig>(FileUtils::link_destination(path), "task configuration");
  } catch (const std::exception&) {
    // Not set aside (a link loop, a failed rename): the load below reports the file and
    // gives the defaults without writing over it.
  }
  // Nothing there (a dangling link included) is no failure: the repair writes the file.
  std::error_code ec;
  std::string failure;
  if (fs::exists(path, ec)) {
    try {
      FileUtils::load_record_object<TaskEnableConfig>(path);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    failure = ec.message();  // a link loop, a folder on the way that cannot be searched
  }
  loaded = failure.empty();
  if (!loaded) {
    ai_service_common::utils::common_logger_or_bare().error("Task configuration {} not loaded, the defaults are used: {}",
                                                            path.string(), failure);
  }
  return Holder(folder, name, /*ignore_load_failed=*/true);
}

}  // namespace

std::vector<std::string> get_default_ocr_languages() { return {"enu", "cht"}; }

TaskEnableConfig get_task_config() {
  std::lock_guard lock(task_config_mutex());
  bool loaded = false;
  Holder holder = open_task_config(loaded);
  TaskEnableConfig config = holder.config().value();
  // A missing file and an empty language list are repaired by one whole-file write; what
  // did not load is not written over.
  bool repair = loaded && !holder.is_existed();
  if (config.ocr.languages.empty()) {
    config.ocr.languages = get_default_ocr_languages();
    repair = loaded;
  }
  if (repair) {
    holder.overwrite(config);
    holder.save();
  }
  return config;
}

TaskEnableConfig update_task_config(const TaskConfigUpdate& update) {
  std::lock_guard lock(task_config_mutex());
  bool loaded = false;
  Holder holder = open_task_config(loaded);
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
