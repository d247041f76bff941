/*
 * Fills reply records from the given tables, progress and settings, and turns a task configuration
 * request into a set of changes. Insertion order in the ordered maps becomes key order in the
 * reply, so the order of the loops matters. Unset request fields are read in two ways: the memory
 * estimate takes them as false, while the configuration update passes them on as unset.
 */
#include "ai_service/models/response_builders.h"

namespace ai_service::models {
namespace {

namespace fs = std::filesystem;

// Used for both memory figures, so they are equal in each reply: three enabled parts give 15 and
// 15.
constexpr std::int64_t kGigabytesPerEnabledPart = 5;

SystemPathInfo path_info(const fs::path& path) {
  // The weak form accepts a path whose tail does not exist yet, such as a progress file not
  // written so far. Making the path absolute first matters because a relative path with no
  // existing leading part would stay relative.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path));
  std::error_code ignored;
  // The error_code overload does not throw; a missing or unreadable path counts as no directory
  // and is reported as "file".
  return SystemPathInfo{resolved.string(), fs::is_directory(resolved, ignored) ? "directory" : "file"};
}

template <class Part>
bool part_enabled(const std::optional<Part>& part) {
  return part && part->enabled.value_or(false);
}

}  // namespace

GetFileTaskTypeMappingResponse build_file_task_type_mapping(ServiceFrontend frontend) {
  const auto supported = get_support_filetypes_by_frontend(frontend);
  GetFileTaskTypeMappingResponse reply;
  for (const auto& [kind, info] : file_type_to_file_task_types()) {
    if (!supported.contains(kind)) continue;
    const std::string key(ai_service_common::record::enum_value(kind));
    // A kind that passes the filter needs an entry in supported_types too, as at() has no
    // fallback.
    reply.extensions[key] = supported_types().at(kind).extension;
    // Must be a copy: inserting into the table's own set would make face recognition show up for
    // the other frontend as well.
    auto task_types = info.file_task_types;
    if (kind == FileTypeEnum::IMAGE && frontend == ServiceFrontend::QUORVA) {
      task_types.insert(FileTaskType::FACE_RECOGNITION);
    }
    reply.file_task_types[key] = std::move(task_types);
  }
  return reply;
}

FileProgressResponses file_progress_entries(const FileTaskBase& file, const FileProgressMapping& progress) {
  FileProgressResponses entries;
  const auto entry = [&](FileProgressStatus status, FileTaskType kind) {
    return FileProgressResponse{status, file.uuid, file.orla_id, std::string(to_string(kind))};
  };
  if (const auto found = progress.file_progress_mapping.find(file.uuid); found != progress.file_progress_mapping.end()) {
    for (const auto& [kind, kind_progress] : found->second.task_progress_map) {
      entries[kind] = entry(kind_progress.status, kind);
    }
  }
  // Recorded entries win over requested ones, and a kind requested twice is added once, since the
  // second pass finds it.
  for (const auto kind : file.tasks) {
    if (entries.find(kind) == entries.end()) entries[kind] = entry(FileProgressStatus::NOT_STARTED, kind);
  }
  if (entries.empty()) {
    entries[FileTaskType::UNKNOWN_TASK_TYPE] = entry(FileProgressStatus::NOT_STARTED, FileTaskType::UNKNOWN_TASK_TYPE);
  }
  return entries;
}

SystemInfoResponse build_system_info(const fs::path& service_system_dir, std::string_view log_dir,
                                     std::string_view task_statistics_dir, const fs::path& service_root_dir) {
  SystemInfoResponse reply;
  // An absolute log_dir or task_statistics_dir would replace service_system_dir in the join
  // instead of going below it.
  reply.paths.push_back(path_info(service_system_dir / log_dir));
  reply.paths.push_back(path_info(service_system_dir / task_statistics_dir));
  reply.paths.push_back(path_info(service_root_dir / "tasks"));
  reply.paths.push_back(path_info(service_root_dir / "file_progress.json"));
  reply.paths.push_back(path_info(service_root_dir / "indexing_file_queue"));
  return reply;
}

TaskConfigResponse build_task_config_response(const config::TaskEnableConfig& config) {
  return TaskConfigResponse{"success", "Task configuration retrieved successfully", config};
}

MemoryUsageResponse build_memory_usage(const TaskConfigRequest& request) {
  MemoryUsageResponse reply;
  if (!request.enabled.value_or(false)) return reply;
  const int parts = static_cast<int>(part_enabled(request.embedding)) + static_cast<int>(part_enabled(request.ocr)) +
                    static_cast<int>(part_enabled(request.stt)) + static_cast<int>(part_enabled(request.image_caption));
  reply.main_memory_in_gb = parts * kGigabytesPerEnabledPart;
  reply.gpu_memory_in_gb = parts * kGigabytesPerEnabledPart;
  return reply;
}

config::TaskConfigUpdate make_task_config_update(const TaskConfigRequest& request) {
  config::TaskConfigUpdate update;
  update.enabled = request.enabled;
  // The optionals are copied as they are, so an explicit false or an empty language list is a
  // change, while an unset field is not.
  if (request.ocr) {
    update.ocr_enabled = request.ocr->enabled;
    update.ocr_languages = request.ocr->languages;
  }
  if (request.image_caption) update.image_caption_enabled = request.image_caption->enabled;
  if (request.stt) update.stt_enabled = request.stt->enabled;
  if (request.embedding) update.embedding_enabled = request.embedding->enabled;
  return update;
}

}  // namespace ai_service::models
