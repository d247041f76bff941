// Turns the sparse tables of a parsed document (a name and a list of cells, each two
// coordinates and a text) into table segments. Every table gives its name segment; under the
// QUORVA frontend its non-numeric cell texts are in addition joined ("text," per cell, in
// list order) and cut by the embedding server, one more segment per chunk kept.
//
// A table whose cell text is empty (no cells, or only numbers and blanks) makes no chunker
// call under any frontend: it gives its name segment only, so that a sheet of figures never
// fails the whole document.
//
// Failures of the settings and of the chunker pass on from `segment` for the whole list;
// nothing is caught or logged here.
//
// Thread safety: stateless apart from the client environment; `segment` shares no state.
// Ownership: returned lists and records are new.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service::utils::segmenter::table_segmenter {

using ai_service::socket_request_wrapper::ClientEnvironment;
using ai_service_common::models::DocumentMetadata;
using ai_service_common::models::SparseTableBlock;
using ai_service_common::models::SparseTableCell;
using Json = ai_service_common::record::Json;

struct SparseTableMergedBlock {
  static constexpr std::string_view record_name = "SparseTableMergedBlock";
  std::vector<SparseTableCell> table_data;  // filled in the unified segments only
  Json highlight = Json::array();           // a list: the block's highlight alone, or empty
  std::vector<DocumentMetadata> metadata;   // the block's metadata alone, or empty
  std::string table_name;
  std::string table_embedding_content;
  std::string table_content;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("table_data", self.table_data);
    v("highlight", self.highlight);
    v("metadata", self.metadata);
    v("table_name", self.table_name);
    v("table_embedding_content", self.table_embedding_content);
    v("table_content", self.table_content);
  }
  bool operator==(const SparseTableMergedBlock&) const = default;
};

class SparseTableSegmenter {
 public:
  // `environment` is handed to the chunker's calls (clock and log of its client).
  explicit SparseTableSegmenter(ClientEnvironment environment = {}) : environment_(environment) {}

  // For each table in order: its name segment, then (under QUORVA, when its cell text is not
  // empty) one segment per chunk of its cell text. No blocks: no settings read, no request.
  // Throws std::runtime_error when the chunker does not return exactly one chunk list.
  std::vector<SparseTableMergedBlock> segment(const std::vector<SparseTableBlock>& blocks) const;

  // One unified segment per block: its cells, highlight, metadata and name.
  static std::vector<SparseTableMergedBlock> convert_to_unified_blocks(const std::vector<SparseTableBlock>& blocks);
  // Each non-numeric cell text unchanged followed by ",", in list order; empty when none.
  static std::string convert_table_data_to_string(const std::vector<SparseTableCell>& table_data);
  // The embedding content of a name segment: the name.
  static std::string get_embedding_content(const std::string& table_name) { return table_name; }

 private:
  ClientEnvironment environment_;
};

}  // namespace ai_service::utils::segmenter::table_segmenter
