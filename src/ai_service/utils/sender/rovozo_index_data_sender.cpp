/*
 * Replaces the points stored in a Rovozo collection for the files of a message. set_content makes
 * sure the collection exists, builds the new points in memory, deletes the earlier points of each
 * pair of file and generator, and writes the remaining new ones in one request. Deletion comes
 * before writing because it selects by a value that a pair's points share. A pair that cannot be
 * cleared is held back, and its file is reported by an exception after the write.
 */
#include "ai_service/utils/sender/rovozo_index_data_sender.h"

#include "ai_service/models/index_data.h"
#include "ai_service/models/rovozo_payload.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service/utils/sender/undelivered_files_error.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/record/record.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::utils::sender {
namespace {

using ai_service_common::record::Json;

// The id is a string or a 64-bit integer. Queue lookup, point ids and deletion all use this text
// form, so the integer 42 and the string "42" mean the same file.
std::string permanent_id_text(const models::PermanentId& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  return std::to_string(std::get<std::int64_t>(id));
}

// One content's point and the pair whose earlier points it replaces.
struct PendingPoint {
  // The pair is kept beside the point so that the deletion loop need not read it back out of the
  // JSON.
  std::string permanent_id;
  models::GeneratorType generator_type;
  Json point;
};

}  // namespace

// Takes effect only when the collection is created; one that already exists keeps its settings
// whatever is changed here. `embedding_dim` becomes the vector size, so it has to match the length
// of the vectors sent later.
Json rovozo_collection_settings(std::int64_t embedding_dim) {
  Json settings = Json::object();
  settings["vectors"] = Json{{"size", embedding_dim}, {"distance", "Cosine"}, {"on_disk", true}};
  settings["hnsw_config"] = Json{{"m", 64}, {"ef_construct", 512}};
  settings["quantization_config"] = Json{{"scalar", Json{{"type", "int8"}, {"always_ram", true}}}};
  return settings;
}

RovozoIndexDataSender::RovozoIndexDataSender(const std::optional<std::string>& ip,
                                             const std::optional<std::int64_t>& port,
                                             const std::string& collection_name)
    : RovozoIndexDataSender(ip, port, collection_name, nullptr, logger::get_scheduler_logger()) {}

RovozoIndexDataSender::RovozoIndexDataSender(const std::optional<std::string>& ip,
                                             const std::optional<std::int64_t>& port,
                                             const std::string& collection_name, managers::FileQueueManager* queue,
                                             ai_service_common::utils::Logger& log)
    : collection_config_(config::get_collection_config(collection_name)),
      client_(rovozo_client_utils::get_rovozo_client(ip, port)),
      queue_(queue),
      log_(log) {}

// Resolved at each call: a sender without a queue of its own reaches for the shared one only when
// a file is looked up.
managers::FileQueueManager& RovozoIndexDataSender::queue() const {
  return queue_ != nullptr ? *queue_ : managers::get_file_queue_manager();
}

void RovozoIndexDataSender::download_thumbnail(const std::string&, const std::string&, const std::string&) {
  throw ai_service_common::exceptions::NotImplementedError("");
}

void RovozoIndexDataSender::ensure_collection_exists() const {
  if (client_->collection_exists(collection_config_.name)) return;
  client_->create_collection(collection_config_.name, rovozo_collection_settings(collection_config_.embedding_dim));
}

// Answers false instead of throwing, so that one pair that cannot be cleared does not stop the
// others. The outer handler also covers a failure to work out the value; a failed request is
// logged by both handlers, first with the field and value, then in general.
bool RovozoIndexDataSender::attempt_point_deletion(const std::string& permanent_id,
                                                   models::GeneratorType generator_type) const {
  try {
    const std::string value = models::index_data_uuid(permanent_id, generator_type);
    try {
      client_->delete_points_by_field(collection_config_.name, INDEX_DATA_UUID_FIELD, value);
      log_.info("Successfully deleted points where {}={}", INDEX_DATA_UUID_FIELD, value);
    } catch (const std::exception& error) {
      log_.error("Failed to delete points where {}={}. Error: {}", INDEX_DATA_UUID_FIELD, value, error.what());
      throw;
    }
    return true;
  } catch (const std::exception& error) {
    log_.error("Failed to delete existing point. Error: {}", error.what());
    return false;
  }
}

Json RovozoIndexDataSender::set_content(const Json& message, const std::optional<std::string>& /*orla_id*/) {
  // Comes before the message is parsed, so the collection can be created by a call that then fails
  // on its message.
  ensure_collection_exists();
  const auto data = ai_service_common::record::from_json<models::IndexDataList>(message);

  // Every point is built first: a file missing from the queue fails here, before any
  // earlier point is deleted.
  std::vector<PendingPoint> pending;
  for (const auto& file : data.files) {
    const std::string permanent_id = permanent_id_text(file.permanent_id);
    for (const auto& content : file.content_list) {
      // Looked up for each content: a file with an empty content_list is not checked against the
      // queue and adds no points.
      const auto queued = queue().get_file(permanent_id);
      if (!queued) {
        // std::invalid_argument is a std::logic_error, the class that tells the caller a retry
        // cannot help.
        throw std::invalid_argument(fmt::format("File {} not found in file queue", permanent_id));
      }
      const auto payload = models::build_rovozo_payload(file, content, queued->uuid, queued->file_path(),
                                                        queued->get_file_type());
      Json point = Json::object();
      // The id also takes in the serial number, whereas deletion goes by permanent_id and
      // generator type alone; one deletion therefore serves all contents of a pair.
      point["id"] = models::point_id(permanent_id, content.generator_type, content.content_serial_number);
      point["vector"] = ai_service_common::record::to_json(content.vector);
      point["payload"] = ai_service_common::record::to_json(payload);
      pending.push_back({permanent_id, content.generator_type, std::move(point)});
    }
  }

  // Holds the pairs already cleared. A failed pair is not entered, so its next content tries the
  // deletion again.
  std::set<std::pair<std::string, models::GeneratorType>> deletion_tracker;
  std::vector<std::string> skipped;      // "<permanent_id>:<generator>", in order of first skip
  std::vector<std::string> undelivered;  // the permanent_ids of those pairs, each once
  Json points = Json::array();
  for (auto& entry : pending) {
    const auto key = std::make_pair(entry.permanent_id, entry.generator_type);
    if (!deletion_tracker.contains(key)) {
      if (!attempt_point_deletion(entry.permanent_id, entry.generator_type)) {
        const std::string name = fmt::format("{}:{}", entry.permanent_id, models::to_string(entry.generator_type));
        // Two lists, because one file can fail for several generators: p1 failing for two of them
        // gives two names in `skipped` but one id in `undelivered`. Searching the vectors, rather
        // than using sets, keeps the order of first failure.
        if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.push_back(name);
        if (std::find(undelivered.begin(), undelivered.end(), entry.permanent_id) == undelivered.end()) {
          undelivered.push_back(entry.permanent_id);
        }
        continue;
      }
      deletion_tracker.insert(key);
    }
    points.push_back(std::move(entry.point));
  }
  // Sent even when `points` is empty, as when no deletion succeeded. If this throws, that error
  // reaches the caller and the report below is not made.
  client_->upsert_points(collection_config_.name, points);

  // Raised only once the other files' points are written: they are delivered, and only the
  // files named here fail.
  if (!undelivered.empty()) {
    throw UndeliveredFilesError(
        fmt::format("Contents not written to collection {} because their earlier points could not be deleted: {}",
                    collection_config_.name, fmt::join(skipped, ", ")),
        std::move(undelivered));
  }
  return nullptr;
}

}  // namespace ai_service::utils::sender
