/*
 * Gives task kinds their text form, merges them between records, and hashes a file's identity.
 */
#include "ai_service/models/file_task.h"

namespace ai_service::models {

std::string_view to_string(FileTaskType type) { return ai_service_common::record::enum_value(type); }

std::size_t FileTaskBase::update_task(const FileTaskBase& other) {
  // The set drops duplicates, so growth is the count of new kinds.
  const auto before = tasks.size();
  tasks.insert(other.tasks.begin(), other.tasks.end());
  return tasks.size() - before;
}

std::size_t FileTaskHash::operator()(const FileTaskBase& file) const noexcept {
  // Hashes only what operator== compares; another field would separate equal files.
  const std::size_t h = std::hash<std::string>{}(file.uuid);
  // Boost-style combination; the uuid type alone varies little.
  return h ^ (static_cast<std::size_t>(file.uuid_type) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace ai_service::models
