// The process-wide progress store and task-record store, built at their first use from the
// settings (the file queue's accessor lives beside the queue, file_queue_manager.h).
//
// Thread safety: the accessors may be called from any thread; a first build is serialised,
// and a build that raises leaves nothing behind, so the next call builds again. What each
// store allows is in its own header. Ownership: the stores live until the process ends.
#pragma once

#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/task_info/task_info_manager.h"

#include <filesystem>

namespace ai_service::managers {

// The progress store over <service root>/file_progress.json. A file that does not load is
// ignored under the QUORVA frontend and raised otherwise.
FileProgressManager& get_file_progress_manager();

// The task-record store over <service root>/tasks, its files named by the task_file_prefix
// setting; the first call loads the folder.
task_info::TaskInfoManager& get_task_info_manager();

// Builds the process-wide queue, progress and task-record stores now (each that is not
// built yet), so that a state file that does not load stops the start before the service
// answers anything. Raises ai_service_common::utils::StateFileLoadError "Could not load
// <path>: <error>" for the first that fails, leaving its file untouched. Under the QUORVA
// frontend an unloadable queue or progress file is no error (those stores start empty).
void load_persistent_stores();

// <service root>/tasks.
std::filesystem::path get_task_info_root();

// The start-up clean-up of the task records: deletes <service root>/tasks with everything
// in it, then has the process-wide store (built now if it was not yet) reload the empty
// folder. Deleting first means a damaged record file cannot stop the clean-up.
void force_remove_all_task_info();

}  // namespace ai_service::managers
