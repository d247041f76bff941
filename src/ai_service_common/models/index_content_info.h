// IndexContentInfo: a parsed document, the kind of file it came from and its blocks in the
// reading order of the source. Its JSON form is the file through which parsed content enters
// the service ("final_content.json", "info.json") and passes between document stages.
//
// A document is validated whole: one bad block refuses it, with the block's position and
// member in the failure. Members the records do not declare are dropped on reading.
//
// Thread safety: plain value types; free functions without shared state.
#pragma once

#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/record/record.h"

#include <string_view>
#include <vector>

namespace ai_service_common::models {

struct IndexContentInfo {
  static constexpr std::string_view record_name = "IndexContentInfo";
  DocumentType index_content_type = DocumentType::PDF;  // required when read
  std::vector<BlockInfo> blocks;                        // required when read; may be empty

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("index_content_type", self.index_content_type, record::Required{});
    v("blocks", self.blocks, record::Required{});
  }
  bool operator==(const IndexContentInfo&) const = default;
};

// How the text of a document file is read. The plain-text conversion of the desktop client
// writes raw control characters (tabs, line breaks) inside strings; only its "info.json" is
// read with `kAllowControlCharacters`.
enum class DocumentSyntax { kStrict, kAllowControlCharacters };

// Parses and validates a document. Throws record::MalformedJsonError for text that is not
// one JSON value and record::ValidationError for a document that does not validate.
IndexContentInfo parse_index_content_info(std::string_view text, DocumentSyntax syntax = DocumentSyntax::kStrict);

}  // namespace ai_service_common::models
