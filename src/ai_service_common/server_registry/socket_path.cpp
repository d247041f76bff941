#include "ai_service_common/server_registry/socket_path.h"

#include "ai_service_common/utils/folders.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace ai_service_common::server_registry {

namespace {

// "document-server" has a short name although no catalogue entry uses it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kShortNames{{
    {"ai-server", "ai"},
    {"ocr-server", "ocr"},
    {"image-caption-server", "cap"},
    {"document-server", "doc"},
    {"translation-server", "trs"},
    {"embedding-server", "emb"},
    {"transcription-server", "trn"},
    {"video-server", "vid"},
    {"face-recognition-server", "face"},
    {"dummy-server", "dum"},
}};

struct RememberedPaths {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path, std::less<>> paths;
};

RememberedPaths& remembered_paths() {
  static RememberedPaths& remembered = *new RememberedPaths;
  return remembered;
}

}  // namespace

std::string_view get_server_socket_name(std::string_view server_type) {
  for (const auto& [name, short_name] : kShortNames) {
    if (name == server_type) return short_name;
  }
  return server_type;
}

std::filesystem::path get_server_socket_path(std::string_view server_type) {
  auto& remembered = remembered_paths();
  {
    std::lock_guard lock(remembered.mutex);
    if (auto it = remembered.paths.find(server_type); it != remembered.paths.end()) return it->second;
  }
  // Computed outside the lock: finding the runtime folder may read the settings. Two first
  // calls may both compute it; the results are equal and the first stored one stays.
  auto path = utils::get_system_runtime_dir() / std::string(get_server_socket_name(server_type));
  std::lock_guard lock(remembered.mutex);
  return remembered.paths.try_emplace(std::string(server_type), std::move(path)).first->second;
}

}  // namespace ai_service_common::server_registry
