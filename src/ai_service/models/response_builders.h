// How the query routes of the HTTP API fill their reply records from the stores and settings
// of the moment. The builders take what they need as arguments and read no store themselves.
//
// Thread safety: pure functions over their arguments (build_system_info also reads the file
// system).
#pragma once

#include "ai_service/config/task_config.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/file_task_support.h"
#include "ai_service/models/request.h"
#include "ai_service/models/response.h"

#include <filesystem>
#include <string_view>

namespace ai_service::models {

// GET "/file-task-type-mapping": the file kinds `frontend` supports, in table order, with
// their extensions and task kinds; face recognition added for images under QUORVA.
GetFileTaskTypeMappingResponse build_file_task_type_mapping(ServiceFrontend frontend);

// The entries of one queued file: first one per task kind of its progress record, in that
// record's order; then NOT_STARTED for each requested kind without one; and when that leaves
// none, the single NOT_STARTED entry UNKNOWN_TASK_TYPE.
FileProgressResponses file_progress_entries(const FileTaskBase& file, const FileProgressMapping& progress);

// GET "/file-indexing": every queued file, in queue order, keyed by uuid. Files with progress
// that are no longer queued are not listed. `queued_files` holds FileTaskBase or records
// derived from it (queue records, wrappers).
template <class Range>
GetFileIndexingResponseData build_file_indexing_response(const Range& queued_files, const FileProgressMapping& progress) {
  GetFileIndexingResponseData reply;
  for (const FileTaskBase& file : queued_files) reply.file_progresses[file.uuid] = file_progress_entries(file, progress);
  return reply;
}

// GET "/system-info": the log and statistics folders (under `service_system_dir`), the task
// record folder, the progress file and the queue file (under `service_root_dir`), each made
// absolute with symbolic links resolved; "directory" for an existing folder, else "file".
// Throws std::filesystem::filesystem_error when a path cannot be resolved.
SystemInfoResponse build_system_info(const std::filesystem::path& service_system_dir, std::string_view log_dir,
                                     std::string_view task_statistics_dir, const std::filesystem::path& service_root_dir);

// GET "/task-config": "success", "Task configuration retrieved successfully" and `config`.
TaskConfigResponse build_task_config_response(const config::TaskEnableConfig& config);

// POST "/memory-usage": 5 GB of main and of GPU memory for each part that is present with
// `enabled` true, when the request's own `enabled` is true; otherwise 0 and 0.
MemoryUsageResponse build_memory_usage(const TaskConfigRequest& request);

// POST "/task-config": the stored fields that the request changes (null keeps the stored
// value; an absent or null part keeps all of its fields).
config::TaskConfigUpdate make_task_config_update(const TaskConfigRequest& request);

}  // namespace ai_service::models
