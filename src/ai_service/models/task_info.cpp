/*
 * Converts between a task id and the name of its record file; both directions share one extension
 * constant, so they stay each other's inverse.
 */
#include "ai_service/models/task_info.h"

namespace ai_service::models {
namespace {

constexpr std::string_view kTaskFileExtension = ".json";

}  // namespace

std::string_view to_string(TaskType type) { return ai_service_common::record::enum_value(type); }

std::string task_file_name(std::string_view prefix, std::string_view task_id) {
  std::string name(prefix);
  name += task_id;
  name += kTaskFileExtension;
  return name;
}

std::optional<TaskUuid> task_id_from_file_name(std::string_view prefix, std::string_view file_name) {
  // With prefix "task_", the name "task_.json" has 10 characters, not more than 5 + 5, so an empty
  // id is refused.
  if (file_name.size() <= prefix.size() + kTaskFileExtension.size()) return std::nullopt;
  if (!file_name.starts_with(prefix) || !file_name.ends_with(kTaskFileExtension)) return std::nullopt;
  return TaskUuid(file_name.substr(prefix.size(), file_name.size() - prefix.size() - kTaskFileExtension.size()));
}

}  // namespace ai_service::models
