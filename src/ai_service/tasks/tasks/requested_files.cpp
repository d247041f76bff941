#include "ai_service/tasks/tasks/requested_files.h"

#include "ai_service_common/record/record.h"

#include <stdexcept>

namespace ai_service::tasks::tasks {

ai_service_common::models::AppTaskRequest app_task_request(const FileMap& file_map) {
  // Validated from its JSON form so that an absent path fails as the record's own check.
  ai_service_common::record::Json files = ai_service_common::record::Json::array();
  for (const auto& [path, file] : file_map) {
    if (path) {
      files.push_back(*path);
    } else {
      files.push_back(nullptr);
    }
  }
  return ai_service_common::record::from_json<ai_service_common::models::AppTaskRequest>({{"files", files}});
}

const managers::FileTaskWrapper& requested_file(const FileMap& file_map, const std::string& path) {
  const auto found = file_map.find(path);
  if (found == file_map.end()) throw std::out_of_range("Path " + path + " was not requested");
  return found->second;
}

}  // namespace ai_service::tasks::tasks
