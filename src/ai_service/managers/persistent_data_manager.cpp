/*
 * Builds the process-wide progress and task-record stores at their first use and hands out the
 * same objects afterwards. Both keep their files under the service root; load_persistent_stores
 * forces the builds at a chosen moment, with the queue first.
 */
#include "ai_service/managers/persistent_data_manager.h"

#include "ai_service/config/settings.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"

namespace ai_service::managers {

FileProgressManager& get_file_progress_manager() {
  // The store is allocated and not deleted, so no static destructor ends it at exit while another
  // thread may still hold the reference.
  static FileProgressManager& store = *new FileProgressManager(
      ai_service_common::utils::get_service_root_dir(),
      ai_service_common::config::get_service_settings().service_frontend == ai_service_common::config::ServiceFrontend::QUORVA,
      utils::logger::get_scheduler_logger());
  return store;
}

task_info::TaskInfoManager& get_task_info_manager() {
  static task_info::TaskInfoManager& store =
      *new task_info::TaskInfoManager(get_task_info_root(), config::get_common_settings()->task_file_prefix);
  return store;
}

void load_persistent_stores() {
  get_file_queue_manager();
  get_file_progress_manager();
  get_task_info_manager();
}

std::filesystem::path get_task_info_root() {
  return task_info::PersistentTaskInfo::get_task_info_root(ai_service_common::utils::get_service_root_dir());
}

void force_remove_all_task_info() {
  ai_service_common::utils::FileUtils::delete_directory(get_task_info_root());
  // A store built earlier would otherwise go on holding records whose files are gone.
  get_task_info_manager().reload_tasks();
}

}  // namespace ai_service::managers
