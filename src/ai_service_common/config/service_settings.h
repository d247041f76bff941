// The service-wide settings: the service's three top folders and the folder names under
// them, the group id, the log level, the frontend and the chunk sizes.
//
// Read once, at the first get_service_settings() call, by the settings loader
// (settings_loader.h: environment, ".env.local", ".env", defaults) and never changed
// afterwards. Nothing may call it before main has written the command line into the
// environment.
//
// Thread safety: the first call is serialised by the singleton lock; the record is
// immutable afterwards and may be read from any thread without a lock. Ownership: the
// returned reference stays valid for the life of the process.
#pragma once

#include "ai_service_common/config/service_frontend.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/singleton.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::config {

// Application name and author under which the per-user runtime folder is looked up.
inline constexpr std::string_view SERVICE_APP_NAME = "ai_service";
inline constexpr std::string_view SERVICE_AUTHOR = "kestrova";
// Upper bound of max_allowed_chunk_embedding_size.
inline constexpr std::int64_t MAX_ALLOWED_CHUNK_EMBEDDING_SIZE = 1024;

struct ServiceSettings {
  static constexpr std::string_view record_name = "_ServiceSettings";

  std::string service_root_dir = "../.aiservice";
  std::string service_system_dir = "../.aiservice_system";
  std::string service_volume_dir = "../.aiservice_volume";
  std::string group_id = "default";
  std::string file_cache_dir = "file_cache";
  std::string runtime_dir = "runtime";
  std::string config_dir = "config";
  std::string log_dir = "logs";
  std::string log_level = "INFO";  // any text; unknown names mean INFO
  ServiceFrontend service_frontend = ServiceFrontend::QUORVA;
  std::int64_t chunk_size = 512;
  std::int64_t chunk_overlap = 0;
  // Unset in every source: derived from chunk_size (see after_validate); never above 1024.
  std::optional<std::int64_t> max_allowed_chunk_embedding_size;
  std::string task_statistics_dir = "task_statistics";
  std::string inference_models_dir = "inference_models";
  std::string model_runtime_cache_dir = "model_runtime_cache";

  // The first 13 characters of group_id; names the per-user runtime subfolder.
  std::string group_unique() const;

  // "service_root_dir='../.aiservice' ... model_runtime_cache_dir='model_runtime_cache'":
  // every field as name=value in declaration order.
  std::string text_form() const;

  // The record's checks, in this order: every folder and id field is non-empty ("Invalid
  // service settings: " and the text form), then the chunk bound is derived when unset
  // (chunk_size x 1.5 without the fraction, at most 1024) and refused above 1024.
  void after_validate();

  template <class Self, class Visitor>
  static void fields(Self& self, Visitor& v) {
    v("service_root_dir", self.service_root_dir);
    v("service_system_dir", self.service_system_dir);
    v("service_volume_dir", self.service_volume_dir);
    v("group_id", self.group_id);
    v("file_cache_dir", self.file_cache_dir);
    v("runtime_dir", self.runtime_dir);
    v("config_dir", self.config_dir);
    v("log_dir", self.log_dir);
    v("log_level", self.log_level);
    v("service_frontend", self.service_frontend);
    v("chunk_size", self.chunk_size);
    v("chunk_overlap", self.chunk_overlap);
    v("max_allowed_chunk_embedding_size", self.max_allowed_chunk_embedding_size);
    v("task_statistics_dir", self.task_statistics_dir);
    v("inference_models_dir", self.inference_models_dir);
    v("model_runtime_cache_dir", self.model_runtime_cache_dir);
  }
};

// The process's one service-wide settings record (run-once initialisation). Tests may
// call reset_instance() to have the next get_service_settings() read the sources again.
class ServiceSettingsSingleton : public utils::SingletonMixIn<ServiceSettingsSingleton> {
 public:
  static constexpr utils::SingletonInit kInit = utils::SingletonInit::kRunOnce;
  const ServiceSettings& settings() const noexcept { return settings_; }

 private:
  friend class utils::SingletonMixIn<ServiceSettingsSingleton>;
  ServiceSettingsSingleton() = default;
  void initialize();

  ServiceSettings settings_;
};

// The service-wide settings, read from the sources at the first call. Throws
// record::ValidationError (a value that does not convert, an empty folder or id, a chunk
// bound above 1024) or the dotenv reader's error; a later call then reads the sources again.
const ServiceSettings& get_service_settings();

}  // namespace ai_service_common::config
