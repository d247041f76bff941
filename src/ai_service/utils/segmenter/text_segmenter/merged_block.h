// The records of the text segmenter: one text segment (`MergedBlock`) and a segment with its
// token count (`Chunk`).
//
// A segment has one entry in `texts`, `embedding_texts` and `block_types` per source block it
// covers, in source order. `highlights` and `metadatas` hold entries only for the covered
// blocks that have a highlight or metadata, so they may be shorter than `texts` and need not
// line up with it.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/document_blocks.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::utils::segmenter::text_segmenter {

using ai_service_common::models::DocumentBlockType;
using ai_service_common::models::DocumentMetadata;
using Json = ai_service_common::record::Json;

struct MergedBlock {
  static constexpr std::string_view record_name = "MergedBlock";
  std::vector<std::string> texts;            // required when read
  std::vector<std::string> embedding_texts;  // the texts to embed
  std::vector<Json> highlights;              // opaque highlight values
  std::vector<DocumentMetadata> metadatas;
  std::vector<DocumentBlockType> block_types;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    namespace record = ai_service_common::record;
    v("texts", self.texts, record::Required{});
    v("embedding_texts", self.embedding_texts);
    v("highlights", self.highlights);
    v("metadatas", self.metadatas);
    v("block_types", self.block_types);
  }
  bool operator==(const MergedBlock&) const = default;
};

// A segment and its token count: measured by the embedding server for a segment of one
// block (its text and a final "\n"), the sum of the parts' counts for a merged one.
struct Chunk {
  static constexpr std::string_view record_name = "_Chunk";
  MergedBlock block;
  std::int64_t total_token_length = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    namespace record = ai_service_common::record;
    v("block", self.block, record::Required{});
    v("total_token_length", self.total_token_length, record::Required{});
  }
  bool operator==(const Chunk&) const = default;
};

}  // namespace ai_service::utils::segmenter::text_segmenter
