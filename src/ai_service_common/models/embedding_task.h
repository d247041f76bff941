// The exchanges with the embedding server: the body of its "/embeddings", "/token_length"
// and "/chunk_texts" calls, the body that acquires or releases one of its resources, and the
// replies of the three calls (the reply envelope plus one result member).
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

// The kind of text to embed.
enum class TextType { QUERY, PASSAGE };

// What a request asks of the embedding server, or which of its resources it concerns.
enum class RequestType { EMBEDDING, TOKEN_LENGTH, CHUNK_TEXTS };

}  // namespace ai_service_common::models

namespace ai_service_common::record {

template <>
struct EnumTraits<models::TextType> {
  using E = models::TextType;
  static constexpr std::string_view type_name = "TextType";
  static constexpr std::array entries{EnumEntry<E>{E::QUERY, "QUERY", "query"},
                                      EnumEntry<E>{E::PASSAGE, "PASSAGE", "passage"}};
};

template <>
struct EnumTraits<models::RequestType> {
  using E = models::RequestType;
  static constexpr std::string_view type_name = "RequestType";
  static constexpr std::array entries{EnumEntry<E>{E::EMBEDDING, "EMBEDDING", "embedding"},
                                      EnumEntry<E>{E::TOKEN_LENGTH, "TOKEN_LENGTH", "token_length"},
                                      EnumEntry<E>{E::CHUNK_TEXTS, "CHUNK_TEXTS", "chunk_texts"}};
};

}  // namespace ai_service_common::record

namespace ai_service_common::models {

// The body of "/acquire_resource" and "/release_resource" of the embedding server.
struct ResourceRequest {
  static constexpr std::string_view record_name = "ResourceRequest";
  RequestType request_type = RequestType::EMBEDDING;  // required when read

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("request_type", self.request_type, record::Required{});
  }
  bool operator==(const ResourceRequest&) const = default;
};

// Texts to embed, measure or chunk. A request built in code is checked with
// record::validated before it is sent.
struct EmbeddingTaskRequest {
  static constexpr std::string_view record_name = "EmbeddingTaskRequest";
  std::vector<std::string> texts;  // required when read; answered in this order
  TextType text_type = TextType::QUERY;
  bool truncation = true;  // each text may be cut to the model's maximum sequence length
  RequestType request_type = RequestType::EMBEDDING;

  // Refuses an empty text with "Texts should not be empty"; blanks are not empty.
  static void check_texts(std::vector<std::string>& texts);

  // The number of texts.
  std::size_t size() const noexcept { return texts.size(); }

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("texts", self.texts, record::Required{}, record::After{check_texts});
    v("text_type", self.text_type);
    v("truncation", self.truncation);
    v("request_type", self.request_type);
  }
  bool operator==(const EmbeddingTaskRequest&) const = default;
};

// One piece of a chunked text; the offsets are characters of the text that was sent, as
// the embedding server counts them.
struct DetailedTextChunk {
  static constexpr std::string_view record_name = "DetailedTextChunk";
  std::string text;
  std::int64_t start_index = 0;
  std::int64_t end_index = 0;
  std::int64_t token_count = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text, record::Required{});
    v("start_index", self.start_index, record::Required{});
    v("end_index", self.end_index, record::Required{});
    v("token_count", self.token_count, record::Required{});
  }
  bool operator==(const DetailedTextChunk&) const = default;
};

// The reply of "/embeddings": one vector per text, in the order of the request.
struct EmbeddingTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "EmbeddingTaskResponse";
  std::vector<std::vector<double>> embeddings;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("embeddings", self.embeddings, record::Required{});
  }
};

// The reply of "/token_length": the token count of each text, in the order of the request.
struct TokenLengthTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "TokenLengthTaskResponse";
  std::vector<std::int64_t> tokens_length;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("tokens_length", self.tokens_length, record::Required{});
  }
};

// The reply of "/chunk_texts": for each text of the request, its pieces in text order.
struct ChunkTextsTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "ChunkTextsTaskResponse";
  std::vector<std::vector<DetailedTextChunk>> text_chunks;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("text_chunks", self.text_chunks, record::Required{});
  }
};

}  // namespace ai_service_common::models
