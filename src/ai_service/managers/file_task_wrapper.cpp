#include "ai_service/managers/file_task_wrapper.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/uuid_utils.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using models::UuidType;

std::string dns_uuid5(std::string_view name) {
  return ai_service_common::utils::uuid5(ai_service_common::utils::kNamespaceDns, name).str();
}

// A cache folder level taken from client input must name exactly one folder: anything else
// could reach the folder of another file (orla "A" with uuid "../B/123") or leave the cache.
void check_one_component(std::string_view what, std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) throw std::invalid_argument(fmt::format("Invalid {} for a file cache folder: '{}'", what, name));
}

// Whether `folder` lies strictly below `root` once "." and ".." are resolved lexically.
bool is_below(const fs::path& folder, const fs::path& root) {
  fs::path base = root.lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "/a/b/" -> "/a/b"
  const fs::path relative = folder.lexically_normal().lexically_relative(base);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The extension of the last component of `path`: from its last dot, when that dot is
// neither the component's first nor its last character.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return std::string(name.substr(dot));
}

}  // namespace

FileTaskWrapper::FileTaskWrapper(models::FileTaskBase file, FileQueueManager* queue)
    : models::FileTaskBase(std::move(file)), queue_(queue) {}

FileTaskWrapper FileTaskWrapper::from_file_path(std::string file_path) {
  models::FileTaskBase file;
  file.uuid = std::move(file_path);
  file.uuid_type = UuidType::GENERATED_FILE_PATH;
  return FileTaskWrapper(std::move(file));
}

FileQueueManager& FileTaskWrapper::queue() const { return queue_ != nullptr ? *queue_ : get_file_queue_manager(); }

std::string FileTaskWrapper::file_extension() const {
  const auto path = file_path();
  if (!path) {
    queue().logger().warning("file_extension: file_path is None for uuid={}", uuid);
    return {};
  }
  return extension_of(*path);
}

std::int64_t FileTaskWrapper::sync_id() const {
  if (uuid_type == UuidType::GENERATED_FILE_PATH) return 0;
  return queue().get_file_sync_id(uuid);
}

std::optional<std::string> FileTaskWrapper::file_path() const {
  if (uuid_type == UuidType::GENERATED_FILE_PATH) return uuid;
  return queue().get_file_path(uuid);
}

void FileTaskWrapper::set_file_path(std::string file_path) const {
  if (uuid_type == UuidType::GENERATED_FILE_PATH) {
    throw std::invalid_argument("Cannot set file path for generated file path");
  }
  queue().set_file_path(uuid, std::move(file_path));
}

std::string FileTaskWrapper::get_index_uuid() const {
  switch (uuid_type) {
    case UuidType::GENERATED_FILE_PATH:
      throw std::invalid_argument("Cannot get index uuid for generated file path");
    case UuidType::TESSEL_NFS_UUID:
      // The queue keeps the uuid itself as the path of such a file, unless a task set another.
      return file_path().value_or(uuid);
    default:
      return uuid;
  }
}

models::FileTypeEnum FileTaskWrapper::get_file_type() const { return models::get_file_type_by_extension(file_extension()); }

std::string FileTaskWrapper::get_file_uuid() const {
  switch (uuid_type) {
    case UuidType::QUORVA_UUID:
    case UuidType::TESSEL_UUID:
      return uuid;
    case UuidType::KESTROVA_CONTENT_UUID:
      return dns_uuid5(uuid);
    case UuidType::PATH:
    case UuidType::TESSEL_NFS_UUID:
      return "f_" + dns_uuid5(uuid);
    case UuidType::GENERATED_FILE_PATH:
      break;
  }
  return "gf_" + dns_uuid5(uuid);
}

fs::path FileTaskWrapper::get_file_cache_path(const fs::path& cache_root) const {
  const std::string cache_id = get_file_uuid();
  if (uuid_type == UuidType::QUORVA_UUID || uuid_type == UuidType::TESSEL_UUID) check_one_component("uuid", cache_id);
  fs::path folder = cache_root;
  // An empty orla_id adds no level: the same folder as none.
  if (orla_id && !orla_id->empty()) {
    check_one_component("orla_id", *orla_id);
    folder /= *orla_id;
  }
  folder /= cache_id;
  if (!is_below(folder, cache_root)) {
    throw std::invalid_argument(fmt::format("File cache folder {} of file {} is outside the file cache {}",
                                            folder.string(), uuid, cache_root.string()));
  }
  return folder.lexically_normal();
}

fs::path FileTaskWrapper::get_file_cache_path() const {
  return get_file_cache_path(ai_service_common::utils::get_service_file_cache_path());
}

}  // namespace ai_service::managers
