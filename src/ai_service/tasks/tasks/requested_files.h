// The files of one "/task" request to an inference server, and the way back from the paths a
// reply names to the file tasks they stand for.
//
// The request is built from a task's file map (ServerTaskABC::get_file_map): every key is
// sent as it is, and a file whose path is unknown makes the request invalid, exactly as a
// request record holding null would be, instead of being sent as an empty path. A reply is
// outside input: a path it names is looked up with a check.
//
// Thread safety: pure functions. Ownership: the looked-up file task belongs to the map.
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service_common/models/app_task.h"

#include <map>
#include <optional>
#include <string>

namespace ai_service::tasks::tasks {

using FileMap = std::map<std::optional<std::string>, managers::FileTaskWrapper>;

// {"files": the map's paths in map order}. Throws record::ValidationError (AppTaskRequest,
// loc ["files", <index>], "Input should be a valid string") when a file has no path.
ai_service_common::models::AppTaskRequest app_task_request(const FileMap& file_map);

// The file task that was requested under `path`. Throws std::out_of_range "Path <path> was
// not requested" for a path the request did not hold.
const managers::FileTaskWrapper& requested_file(const FileMap& file_map, const std::string& path);

}  // namespace ai_service::tasks::tasks
