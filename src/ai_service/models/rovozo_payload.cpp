/*
 * Derives ids for indexed content and assembles the RovozoPayload record around them. The ids are
 * name-based UUIDs, so equal inputs give equal ids in every run, and a change to the namespace or
 * to the key text changes them all.
 */
#include "ai_service/models/rovozo_payload.h"

#include "ai_service_common/utils/uuid_utils.h"

#include <fmt/format.h>

namespace ai_service::models {

using ai_service_common::record::Json;
using ai_service_common::utils::kNamespaceX500;
using ai_service_common::utils::uuid5;

// Leaves the chunk number out, so all chunks of one document from one generator share this id.
std::string index_data_uuid(std::string_view document_id, GeneratorType generator_type) {
  return uuid5(kNamespaceX500, fmt::format("{}:{}", document_id, to_string(generator_type))).hex();
}

// Adds the chunk number to the name, which tells chunks apart: chunk 3 of document "d1" is named
// by a text that starts with "d1:" and ends with ":3".
std::string point_id(std::string_view document_id, GeneratorType generator_type, std::int64_t chunk_id) {
  return uuid5(kNamespaceX500, fmt::format("{}:{}:{}", document_id, to_string(generator_type), chunk_id)).hex();
}

RovozoPayload build_rovozo_payload(const IndexData& data, const IndexDataContent& entry, std::string_view file_uuid,
                                   const std::optional<std::string>& file_path, FileTypeEnum file_type) {
  using ai_service_common::record::to_json;
  // Built as its JSON form and validated whole, so that an integer document id or a missing
  // path is refused exactly as the record refuses it.
  Json metadata = {
      {"uuid", file_uuid},
      {"link", ""},
      {"version", 0},
      {"file_type", ai_service_common::record::enum_value(file_type)},
      {"generator_type", to_string(entry.generator_type)},
      {"generator_info", to_json(entry.generator_info)},
      {"extra_info", to_json(entry.extra_info)},
      {"source_file_path", to_json(file_path)},
      {"chunk_id", entry.content_serial_number},
  };
  const Json document_id = to_json(data.permanent_id);
  // A text id is used without the quotes that dump() would put around it; otherwise the key would
  // differ from index_data_uuid called with the plain id.
  const std::string key = document_id.is_string()
                              ? index_data_uuid(document_id.get_ref<const std::string&>(), entry.generator_type)
                              : index_data_uuid(document_id.dump(), entry.generator_type);
  Json payload = {
      {"metadata", std::move(metadata)}, {"index_data_uuid", key},          {"document_id", document_id},
      {"file_path", to_json(file_path)}, {"content", entry.content},
  };
  return ai_service_common::record::from_json<RovozoPayload>(payload);
}

}  // namespace ai_service::models
