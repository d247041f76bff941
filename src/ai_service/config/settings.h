// The service-own settings: the service's name and version, its main log, the receiver of
// index data, the pipeline database, dry run and file-cache switches, the scheduler's
// interval and start-up wait, the queue's capacity, round sizes, the Rovozo collection, the
// task-enable configuration's name and the trust anchor of the desktop client's API.
//
// Read again from every source (settings_loader.h: environment, ".env.local", ".env",
// defaults) at each get_common_settings() call, so a change to the environment or to a
// dotenv file shows at the next call. Each successful call publishes a complete new
// snapshot; a failed call leaves the last one in place.
//
// Thread safety: any thread may call get_common_settings() at any time; a snapshot is
// immutable, so a reader never sees a half-written value. Ownership: a snapshot lives as
// long as the last shared_ptr to it.
#pragma once

#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/singleton.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::config {

// Bounds of schedule_interval in seconds. Below one second the idle scheduler would loop
// without waiting; far above a year a wait of that length is no longer representable by the
// clock and would end at once, with the same result.
inline constexpr std::int64_t MIN_SCHEDULE_INTERVAL = 1;
inline constexpr std::int64_t MAX_SCHEDULE_INTERVAL = 366 * 24 * 3600;

// Refuses (record::FieldError) a schedule_interval outside the bounds above. Inline: the
// settings record's fields are read by code that links no service library.
inline void check_schedule_interval(const std::int64_t& seconds) {
  if (seconds < MIN_SCHEDULE_INTERVAL || seconds > MAX_SCHEDULE_INTERVAL) {
    throw ai_service_common::record::FieldError("schedule_interval must be between " +
                                                std::to_string(MIN_SCHEDULE_INTERVAL) + " and " +
                                                std::to_string(MAX_SCHEDULE_INTERVAL) + " seconds, not " +
                                                std::to_string(seconds));
  }
}

struct Settings {
  static constexpr std::string_view record_name = "_Settings";

  std::string server_name = "ai-service";
  std::string server_version = "1.2.4";
  std::string scheduler_log_file = "scheduler";
  std::optional<std::string> database_host;
  std::optional<std::int64_t> database_port;
  std::optional<std::string> database_socket_file;
  std::optional<std::string> database_path = "ai_service.db";
  bool dry_run = false;
  bool keep_file_cache = false;
  bool wait_inference_server_ready = true;
  std::int64_t schedule_interval = 600;  // seconds
  std::string task_file_prefix = "task_";
  std::int64_t embedding_batch_size = 8;
  std::int64_t max_queue_size = 64;
  std::int64_t max_files_one_run = 16;
  std::int64_t max_document_images = 100;
  std::string collection_name = "test_collection";
  std::string task_config_name = "task_config";
  // PEM file of the certificate authority that the desktop client's HTTPS certificate must
  // chain to; the system's trust store when unset. Verification itself is never off.
  std::optional<std::string> quorva_ca_file;

  // task_config_name followed by ".json".
  std::string task_config_filename() const { return task_config_name + ".json"; }

  template <class Self, class Visitor>
  static void fields(Self& self, Visitor& v) {
    v("server_name", self.server_name);
    v("server_version", self.server_version);
    v("scheduler_log_file", self.scheduler_log_file);
    v("database_host", self.database_host);
    v("database_port", self.database_port);
    v("database_socket_file", self.database_socket_file);
    v("database_path", self.database_path);
    v("dry_run", self.dry_run);
    v("keep_file_cache", self.keep_file_cache);
    v("wait_inference_server_ready", self.wait_inference_server_ready);
    v("schedule_interval", self.schedule_interval, ai_service_common::record::After{check_schedule_interval});
    v("task_file_prefix", self.task_file_prefix);
    v("embedding_batch_size", self.embedding_batch_size);
    v("max_queue_size", self.max_queue_size);
    v("max_files_one_run", self.max_files_one_run);
    v("max_document_images", self.max_document_images);
    v("collection_name", self.collection_name);
    v("task_config_name", self.task_config_name);
    v("quorva_ca_file", self.quorva_ca_file);
  }
};

// The process's one holder of the service-own settings; its initialisation runs at every
// construction and publishes a new snapshot.
class SettingsSingleton : public ai_service_common::utils::SingletonMixIn<SettingsSingleton> {
 public:
  static constexpr ai_service_common::utils::SingletonInit kInit =
      ai_service_common::utils::SingletonInit::kEveryConstruction;

  // The snapshot of the last successful read.
  std::shared_ptr<const Settings> current() const;

 private:
  friend class ai_service_common::utils::SingletonMixIn<SettingsSingleton>;
  SettingsSingleton() = default;
  void initialize();

  mutable std::mutex mutex_;  // guards only the pointer swap
  std::shared_ptr<const Settings> current_ = std::make_shared<const Settings>();
};

// Reads every source again and returns the new snapshot. Throws record::ValidationError
// naming each key whose value does not convert (or the dotenv reader's error); the
// previous snapshot then stays published.
std::shared_ptr<const Settings> get_common_settings();

}  // namespace ai_service::config
