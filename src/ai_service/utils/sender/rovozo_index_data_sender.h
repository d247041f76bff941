// The sender of the Rovozo frontend: turns one IndexDataList into points of the configured
// collection. A delivery makes sure the collection exists (creating it with the service's
// vector, HNSW and quantisation settings), deletes the earlier points of every (document,
// generator type) pair it carries, once per pair, and writes all its points in one upsert.
//
// Point id: uuid5(X.500, "<permanent_id>:<generator>:<serial number>") as 32 hex digits;
// payload: models::RovozoPayload, built with the queued file's uuid, kind and path.
//
// Every point is built before anything is deleted, so a content whose file is not queued
// (or has no path) fails the delivery while the collection is still untouched. A pair whose
// deletion fails gets no point for that content (the next content of the pair tries the
// deletion again); the other points are still written, and then set_content fails with an
// UndeliveredFilesError naming the files of the skipped pairs (its text names the pairs,
// "<permanent_id>:<generator>"): those files alone are not delivered whole, every other file
// of the list is.
//
// Errors: an unknown collection name or a missing host or port, std::invalid_argument from
// the constructor (before any request); the service's failures as RovozoClient raises them;
// a message that is not an IndexDataList, record::ValidationError; skipped contents,
// UndeliveredFilesError (a std::runtime_error).
//
// Thread safety: one delivery at a time per sender; senders share nothing.
#pragma once

#include "ai_service/config/collection_config.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/models/index_content.h"
#include "ai_service/utils/rovozo_client_utils/rovozo_client.h"
#include "ai_service/utils/sender/data_sender.h"
#include "ai_service_common/utils/logger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ai_service::utils::sender {

inline constexpr const char* INDEX_DATA_UUID_FIELD = "index_data_uuid";

// The body that creates a missing collection with vectors of `embedding_dim` numbers.
ai_service_common::record::Json rovozo_collection_settings(std::int64_t embedding_dim);

class RovozoIndexDataSender : public DataSender {
 public:
  // Looks up `collection_name` (config::get_collection_config) and makes the client; asks
  // the service nothing. `queue` answers the files' uuid, kind and path (null: the
  // process-wide queue, taken at the first delivery); it and `log` must outlive the sender.
  RovozoIndexDataSender(const std::optional<std::string>& ip, const std::optional<std::int64_t>& port,
                        const std::string& collection_name);
  RovozoIndexDataSender(const std::optional<std::string>& ip, const std::optional<std::int64_t>& port,
                        const std::string& collection_name, managers::FileQueueManager* queue,
                        ai_service_common::utils::Logger& log);

  // The delivery; orla_id is not used. Returns null.
  ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                                              const std::optional<std::string>& orla_id) override;
  // Always NotImplementedError without a message.
  void download_thumbnail(const std::string& uid, const std::string& orla_id, const std::string& output_path) override;

  const config::CollectionConfigModel& collection_config() const noexcept { return collection_config_; }

 private:
  void ensure_collection_exists() const;
  // true when the earlier points of the pair are gone; false (logged) when that failed.
  bool attempt_point_deletion(const std::string& permanent_id, models::GeneratorType generator_type) const;
  managers::FileQueueManager& queue() const;

  config::CollectionConfigModel collection_config_;
  std::unique_ptr<rovozo_client_utils::RovozoClient> client_;
  managers::FileQueueManager* queue_;
  ai_service_common::utils::Logger& log_;
};

}  // namespace ai_service::utils::sender
