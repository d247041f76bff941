/*
 * Pins down which JSON the embedding requests and replies accept, what they write back and which
 * failures they report. Refusals run as tables: failures_of reads a text, and its list of path and
 * message pairs is compared whole, so a missing, extra or reordered failure breaks the test.
 * Written forms are compared as compact text, which also fixes member order and number form.
 */
#include "ai_service_common/models/embedding_task.h"

#include "ai_service_common/models/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::models {
namespace {

using testing::Failure;
using testing::failures_of;

TEST(EmbeddingTaskRequestTest, WritesEveryFieldWithDefaults) {
  // Just texts is set here, so the other three members of the output show the defaults: query,
  // true and embedding.
  const auto request = record::validated(EmbeddingTaskRequest{.texts = {"a"}});
  EXPECT_EQ(record::dump_compact(record::to_json(request)),
            R"({"texts":["a"],"text_type":"query","truncation":true,"request_type":"embedding"})");
  const auto token_length = record::validated(
      EmbeddingTaskRequest{.texts = {"a", "b"}, .truncation = false, .request_type = RequestType::TOKEN_LENGTH});
  EXPECT_EQ(record::dump_compact(record::to_json(token_length)),
            R"({"texts":["a","b"],"text_type":"query","truncation":false,"request_type":"token_length"})");
  // The input has its members in another order plus an undeclared x; the output follows
  // declaration order and drops x. A text of one space passes, since a blank text is not an empty
  // one.
  EXPECT_EQ(testing::round_trip<EmbeddingTaskRequest>(
                R"({"request_type": "chunk_texts", "texts": [" "], "text_type": "passage", "x": 1})"),
            R"({"texts":[" "],"text_type":"passage","truncation":true,"request_type":"chunk_texts"})");
}

TEST(EmbeddingTaskRequestTest, Refusals) {
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // An empty want list means the text is accepted. Two empty texts still give one failure, placed
  // on the list as a whole, while an element of the wrong type is reported at its own index, as in
  // ["texts",1]. The case with two bad enum values shows that reading goes on after the first
  // failure.
  const Case cases[] = {
      {R"({"texts": []})", {}},
      {R"({"texts": ["a", "", ""]})", {{R"(["texts"])", "Texts should not be empty"}}},
      {R"({})", {{R"(["texts"])", "Field required"}}},
      {R"({"texts": ["a", 1]})", {{R"(["texts",1])", "Input should be a valid string"}}},
      {R"({"texts": "a"})", {{R"(["texts"])", "Input should be a valid list"}}},
      {R"({"texts": ["a"], "text_type": "QUERY", "request_type": "query"})",
       {{R"(["text_type"])", "Input should be 'query' or 'passage'"},
        {R"(["request_type"])", "Input should be 'embedding', 'token_length' or 'chunk_texts'"}}},
      {R"({"texts": ["a"], "truncation": 1})", {{R"(["truncation"])", "Input should be a valid boolean"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<EmbeddingTaskRequest>(c.json), c.want) << c.json;
  // No texts at all is a valid request of size 0; the check refuses empty strings inside the list,
  // not an empty list.
  EXPECT_EQ(record::from_json_text<EmbeddingTaskRequest>(R"({"texts": []})").size(), 0u);
  // A request built in code has not gone through reading, so validated has to apply the same
  // check, and it throws instead of returning the request.
  EXPECT_THROW(record::validated(EmbeddingTaskRequest{.texts = {"a", ""}}), record::ValidationError);
}

TEST(ResourceRequestTest, NamesOneOfTheThreeResources) {
  EXPECT_EQ(record::from_json_text<ResourceRequest>(R"({"request_type": "embedding"})").request_type,
            RequestType::EMBEDDING);
  EXPECT_EQ(record::dump_compact(record::to_json(ResourceRequest{RequestType::CHUNK_TEXTS})),
            R"({"request_type":"chunk_texts"})");
  // The value query belongs to text_type, so it is refused as a request_type.
  EXPECT_EQ(failures_of<ResourceRequest>(R"({"request_type": "query"})"),
            (std::vector<Failure>{{R"(["request_type"])", "Input should be 'embedding', 'token_length' or 'chunk_texts'"}}));
  EXPECT_EQ(failures_of<ResourceRequest>("{}"), (std::vector<Failure>{{R"(["request_type"])", "Field required"}}));
}

TEST(DetailedTextChunkTest, EveryMemberRequired) {
  // A start_index of 12 after an end_index of 9 is accepted: the offsets are not compared with
  // each other.
  EXPECT_EQ(testing::round_trip<DetailedTextChunk>(
                R"({"token_count": 3, "end_index": 9, "start_index": 12, "text": "piece"})"),
            R"({"text":"piece","start_index":12,"end_index":9,"token_count":3})");
  // The fraction 0.5 is refused, not rounded, and the absent token_count is reported in the same
  // pass.
  EXPECT_EQ(failures_of<DetailedTextChunk>(R"({"text": "p", "start_index": 0.5, "end_index": 1})"),
            (std::vector<Failure>{{R"(["start_index"])", "Input should be a valid integer"},
                                  {R"(["token_count"])", "Field required"}}));
}

TEST(EmbeddingRepliesTest, EnvelopePlusTheirResult) {
  EXPECT_EQ(record::from_json_text<TokenLengthTaskResponse>(
                R"({"status": "success", "message": "", "error_code": 0, "tokens_length": [3, 5], "x": 1})")
                .tokens_length,
            (std::vector<std::int64_t>{3, 5}));
  // The absent message and error_code are filled with an empty text and 0. The integer 1 is
  // written as 1.0 because embeddings are held as floating-point numbers, and the empty inner list
  // keeps its place.
  EXPECT_EQ(testing::round_trip<EmbeddingTaskResponse>(R"({"status": "success", "embeddings": [[0.5, 1], []]})"),
            R"({"status":"success","message":"","error_code":0,"embeddings":[[0.5,1.0],[]]})");
  const auto chunks = record::from_json_text<ChunkTextsTaskResponse>(
      R"({"status": "success", "text_chunks": [[{"text": "a", "start_index": 0, "end_index": 1, "token_count": 1}],)"
      R"( [], [{"text": "b", "start_index": 0, "end_index": 1, "token_count": 1}]]})");
  // ASSERT ends the test on a wrong size, so the index 1 below is never out of range.
  ASSERT_EQ(chunks.text_chunks.size(), 3u);
  EXPECT_TRUE(chunks.text_chunks[1].empty());
  struct Case {
    const char* json;
    std::vector<Failure> want;
  };
  // The result is required whatever the status says: an error reply with code 3001 but no
  // tokens_length fails just like a success reply without it.
  const Case cases[] = {
      {R"({"status": "success", "message": "", "error_code": 0})", {{R"(["tokens_length"])", "Field required"}}},
      {R"({"status": "error", "message": "no", "error_code": 3001})", {{R"(["tokens_length"])", "Field required"}}},
      {R"({"status": "success", "tokens_length": [1.5]})",
       {{R"(["tokens_length",0])", "Input should be a valid integer"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(failures_of<TokenLengthTaskResponse>(c.json), c.want) << c.json;
  // The path carries the outer list's index first, then the position inside it.
  EXPECT_EQ(failures_of<EmbeddingTaskResponse>(R"({"status": "success", "embeddings": [["x"]]})"),
            (std::vector<Failure>{{R"(["embeddings",0,0])", "Input should be a valid number"}}));
}

}  // namespace
}  // namespace ai_service_common::models
