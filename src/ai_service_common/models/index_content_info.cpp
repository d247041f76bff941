/*
 * Reads document text into a validated record; only `kStrict` sets the reader's strict flag to
 * true.
 */
#include "ai_service_common/models/index_content_info.h"

namespace ai_service_common::models {

IndexContentInfo parse_index_content_info(std::string_view text, DocumentSyntax syntax) {
  return record::from_json_text<IndexContentInfo>(text, syntax == DocumentSyntax::kStrict);
}

}  // namespace ai_service_common::models
