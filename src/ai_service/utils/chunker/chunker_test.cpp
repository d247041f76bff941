/*
 * Runs the chunker against a fake embedding server and checks results, request order and bodies,
 * and logged errors. EmbeddingServerSandbox supplies the server, the settings and the environment
 * that each call receives. Tests either let the server answer by itself or script a reply for a
 * path first, then call the chunker and read back what the server was sent. A script has to be in
 * place before the call that should receive it.
 */
#include "ai_service/utils/chunker/chunker.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/support/embedding_server_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace ai_service::utils::chunker {
namespace {

using ai_service::testing::EmbeddingServerSandbox;
using ai_service::testing::FakeReply;
using ai_service_common::utils::LogLevel;
using ::testing::HasSubstr;
using Json = ai_service_common::record::Json;
using Paths = std::vector<std::string>;

// Builds one chunk of a server reply with the four fields the tests rely on; the failure test
// leaves out token_count to make a reply invalid.
Json chunk(const std::string& text, std::int64_t start, std::int64_t end, std::int64_t tokens) {
  return {{"text", text}, {"start_index", start}, {"end_index", end}, {"token_count", tokens}};
}

std::vector<std::string> texts_of(const std::vector<DetailedTextChunk>& chunks) {
  std::vector<std::string> texts;
  for (const auto& c : chunks) texts.push_back(c.text);
  return texts;
}

TEST(ChunkerTest, EachCallAcquiresWorksAndReleasesWithItsOwnBodies) {
  EmbeddingServerSandbox embedding;
  const auto chunks = chunk_and_filter_texts({"one two", "three"}, embedding.environment());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(texts_of(chunks[0]), Paths{"one two"});
  EXPECT_EQ(texts_of(chunks[1]), Paths{"three"});

  // Two of the four strings are empty. They get 0 without being sent, so the request body checked
  // below lists just "a b" and "c d e".
  const auto counts = get_tokens_length({"", "a b", "", "c d e"}, embedding.environment());
  EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 2, 0, 3}));

  const auto sent = embedding.server().requests();
  // ASSERT stops the test on a wrong number or order of requests, so the indexes into `sent` below
  // stay within range.
  ASSERT_EQ(embedding.paths(), (Paths{"/acquire_resource", "/chunk_texts", "/release_resource", "/acquire_resource",
                                      "/token_length", "/release_resource"}));
  EXPECT_EQ(sent[0].body, R"({"request_type":"chunk_texts"})");
  // Bodies are compared as text, so the order of the keys and the absence of spaces count as well
  // as the values.
  EXPECT_EQ(sent[1].body,
            R"({"texts":["one two","three"],"text_type":"query","truncation":false,"request_type":"chunk_texts"})");
  EXPECT_EQ(sent[2].body, sent[0].body);
  EXPECT_EQ(sent[3].body, R"({"request_type":"token_length"})");
  EXPECT_EQ(sent[4].body,
            R"({"texts":["a b","c d e"],"text_type":"query","truncation":false,"request_type":"token_length"})");
  EXPECT_EQ(sent[5].body, sent[3].body);
}

TEST(ChunkerTest, ChunksAtOrAboveTheEmbeddingLimitAreDropped) {
  EmbeddingServerSandbox embedding;
  // The numbers sit around the limit of 768 that applies here: 767 is kept and 768 dropped. The
  // second text has a single chunk of 900 and so ends up with an empty list.
  const Json reply = {
      {"text_chunks", Json::array({Json::array({chunk("a", 0, 1, 767), chunk("b", 2, 3, 768), chunk("c", 4, 5, 1)}),
                                   Json::array({chunk("d", 0, 1, 900)})})}};
  embedding.server().script("POST", "/chunk_texts", {FakeReply::success(reply)});
  const auto kept = chunk_and_filter_texts({"x", "y"}, embedding.environment());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(texts_of(kept[0]), (Paths{"a", "c"}));
  EXPECT_TRUE(kept[1].empty());

  // The limit follows the chunk size when it is not set: int(1.5 x 100).
  embedding.settings().set_env("CHUNK_SIZE", "100");
  // The reply scripted before was used up by the first call, so it is scripted again. With the
  // limit now at 150, the chunk of 767 goes too and just "c" with its 1 token is left.
  embedding.server().script("POST", "/chunk_texts", {FakeReply::success(reply)});
  EXPECT_EQ(texts_of(chunk_and_filter_texts({"x", "y"}, embedding.environment())[0]), Paths{"c"});
}

TEST(ChunkerTest, FailuresReachTheCallerAndTheReleaseFollowsAnyWorkRequest) {
  struct Case {
    std::string name;
    std::function<void(ai_service::testing::FakeInferenceServer&)> script;
    std::function<void(ClientEnvironment)> call;
    Paths paths;
    std::string error;
  };
  const Json without_count = {{"text", "a"}, {"start_index", 0}, {"end_index", 1}};
  const Json no_count = {{"text_chunks", Json::array({Json::array({without_count})})}};
  // In the first two cases the work request is answered and its reply rejected; in the third it is
  // refused before being sent, yet the release still goes out. In the last the acquire is tried
  // ten times and, as it never succeeds, neither work nor release follows.
  const std::vector<Case> cases = {
      {"reply without token_count",
       [&](auto& s) { s.script("POST", "/chunk_texts", {FakeReply::success(no_count)}); },
       [](auto env) { chunk_and_filter_texts({"a"}, env); },
       {"/acquire_resource", "/chunk_texts", "/release_resource"},
       "token_count"},
      {"counting reply without tokens_length",
       [](auto& s) { s.script("POST", "/token_length", {FakeReply::success(Json::object())}); },
       [](auto env) { get_tokens_length({"a"}, env); },
       {"/acquire_resource", "/token_length", "/release_resource"},
       "tokens_length"},
      {"empty text refused inside the context", [](auto&) {},
       [](auto env) { chunk_and_filter_texts({"a", ""}, env); }, {"/acquire_resource", "/release_resource"},
       "Texts should not be empty"},
      {"failed acquire",
       [](auto& s) { s.set_default("POST", "/acquire_resource", FakeReply::error_envelope(500, "busy", 1004)); },
       [](auto env) { get_tokens_length({"a"}, env); }, Paths(10, "/acquire_resource"), "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps its requests and log entries apart from those of the
    // others.
    EmbeddingServerSandbox embedding;
    c.script(embedding.server());
    try {
      c.call(embedding.environment());
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    EXPECT_EQ(embedding.paths(), c.paths);
    const auto errors = embedding.log().messages(LogLevel::ERROR);
    // The context logs the error once when the work inside it fails. A failed acquire never gets
    // that far, so its case is left out of this check.
    if (c.paths.back() == "/release_resource") {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], HasSubstr("Exception occurred in the context: "));
      EXPECT_THAT(errors[0], HasSubstr(c.error));
    }
  }
}

TEST(ChunkerTest, CountsArePairedWithTheNonEmptyStringsUpToTheShorterList) {
  struct Case {
    std::vector<std::string> strings;
    Json counts;  // the server's reply
    Json sent;
    std::vector<std::int64_t> result;
  };
  // In the first case the strings sent are those at positions 0 and 2. The single count 7 goes to
  // position 0, and position 2 keeps its 0.
  const std::vector<Case> cases = {
      {{"a", "", "b c"}, {7}, {"a", "b c"}, {7, 0, 0}},         // one count short
      {{"a", "b"}, {1, 2, 3}, {"a", "b"}, {1, 2}},               // a surplus count
      {{"", ""}, Json::array(), Json::array(), {0, 0}},          // nothing to count: still one request
      {{}, Json::array(), Json::array(), {}},
      {{" ", "\n"}, {1, 1}, {" ", "\n"}, {1, 1}},                // blanks are not empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.strings).dump());
    EmbeddingServerSandbox embedding;
    embedding.server().script("POST", "/token_length", {FakeReply::success({{"tokens_length", c.counts}})});
    EXPECT_EQ(get_tokens_length(c.strings, embedding.environment()), c.result);
    const auto requests = embedding.server().requests_to("/token_length");
    // Holds for the cases with nothing to count as well: the request is sent with an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["texts"], c.sent);
  }
}

TEST(ChunkerTest, OneTextMustGetExactlyOneChunkList) {
  EmbeddingServerSandbox embedding;
  // The replies are used up in order, one per call: the first call gets no list, the second gets
  // two, and the third finds no script left and receives the server's usual answer.
  embedding.server().script(
      "POST", "/chunk_texts",
      {FakeReply::success({{"text_chunks", Json::array()}}),
       FakeReply::success({{"text_chunks", {Json::array(), Json::array()}}})});
  // Unchecked, the reply's lists come back as they are.
  EXPECT_TRUE(chunk_and_filter_texts({"a"}, embedding.environment()).empty());
  EXPECT_THROW(chunk_and_filter_text("a", embedding.environment()), std::runtime_error);
  EXPECT_EQ(texts_of(chunk_and_filter_text("a b", embedding.environment())), Paths{"a b"});
}

TEST(ChunkerTest, ALongBlockIsStrictlyAboveTheChunkSize) {
  // A block that exactly fills the chunk size still fits, so equality is not long.
  EXPECT_FALSE(is_long_text_block(512, 512));
  EXPECT_TRUE(is_long_text_block(513, 512));
  EXPECT_FALSE(is_long_text_block(0, 512));
}

}  // namespace
}  // namespace ai_service::utils::chunker
