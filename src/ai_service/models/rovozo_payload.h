// The payload of one Rovozo vector point: one index-data entry of one file, with the keys by
// which the sender groups and replaces the points of a document.
//
// Thread safety: plain values and pure functions.
#pragma once

#include "ai_service/models/file_type.h"
#include "ai_service/models/index_data.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service::models {

struct FileMetadata {
  static constexpr std::string_view record_name = "FileMetadata";

  std::string uuid;   // the queued file task's uuid
  std::string link;   // always empty
  std::int64_t version = 0;  // always 0
  std::string file_type;       // FileTypeEnum value ("MS Office")
  std::string generator_type;  // GeneratorType value
  ai_service_common::record::OrderedMap<ai_service_common::record::Json> generator_info;
  ai_service_common::record::Json extra_info;  // any value, null included
  std::optional<std::string> source_file_path;
  std::int64_t chunk_id = 0;  // the entry's content_serial_number

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("uuid", self.uuid, Required{});
    v("link", self.link, Required{});
    v("version", self.version, Required{});
    v("file_type", self.file_type, Required{});
    v("generator_type", self.generator_type, Required{});
    v("generator_info", self.generator_info, Required{});
    v("extra_info", self.extra_info, Required{});
    v("source_file_path", self.source_file_path, Required{});
    v("chunk_id", self.chunk_id, Required{});
  }
};

struct RovozoPayload {
  static constexpr std::string_view record_name = "RovozoPayload";

  FileMetadata metadata;
  std::string index_data_uuid;
  std::string document_id;  // the entry's permanent_id; text only
  std::string file_path;
  std::string content;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("metadata", self.metadata, Required{});
    v("index_data_uuid", self.index_data_uuid, Required{});
    v("document_id", self.document_id, Required{});
    v("file_path", self.file_path, Required{});
    v("content", self.content, Required{});
  }
};

// The key of all points of one document and generator type: uuid5(X.500,
// "<document_id>:<generator value>") as 32 lower-case hex digits.
std::string index_data_uuid(std::string_view document_id, GeneratorType generator_type);

// The id of the point of one entry: uuid5(X.500, "<document_id>:<generator value>:<chunk_id>")
// as 32 lower-case hex digits. The same document, generator and number give the same id.
std::string point_id(std::string_view document_id, GeneratorType generator_type, std::int64_t chunk_id);

// The payload of `entry` of `data`, for the queued file task with `file_uuid`, `file_path`
// and file kind `file_type`. Throws record::ValidationError naming the field when
// `permanent_id` is an integer (document_id takes text only) or when the file has no path.
RovozoPayload build_rovozo_payload(const IndexData& data, const IndexDataContent& entry, std::string_view file_uuid,
                                   const std::optional<std::string>& file_path, FileTypeEnum file_type);

}  // namespace ai_service::models
