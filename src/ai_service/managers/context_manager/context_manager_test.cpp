/*
 * Runs the context managers against a fake inference server that records each request, with a fake
 * clock and a captured log. The tests drive enter, exit and the guarded operations, then compare
 * the recorded paths and bodies with what should have been sent. Replies can be set as a lasting
 * default or scripted in sequence to make an acquire or a release fail. For the embedding context
 * a switch held by the fixture, or the task configuration, decides whether its resource is
 * requested.
 */
#include "ai_service/managers/context_manager/base_context_manager.h"
#include "ai_service/managers/context_manager/chunk_texts_manager.h"
#include "ai_service/managers/context_manager/embedding_manager.h"
#include "ai_service/managers/context_manager/token_length_manager.h"

#include "ai_service/config/task_config.h"
#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/record/validation_error.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ai_service::managers::context_manager {
namespace {

using ai_service::testing::FakeClock;
using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;
using ai_service::testing::LogCapture;
using ai_service::testing::RecordedRequest;
using ai_service_common::exceptions::ServiceError;
using ai_service_common::models::TextType;
using ai_service_common::record::ValidationError;
using ai_service_common::utils::LogLevel;

std::vector<std::string> paths_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  return paths;
}

class ContextTest : public ::testing::Test {
 protected:
  // The options are filled in before the server is built from them. They stay in the fixture so
  // that a test can start a second server with only the socket path changed.
  void SetUp() override {
    options_.name = "embedding-server";
    options_.root = ai_service::testing::fresh_service_root();
    options_.socket_path = sockets_ / "emb";
    server_ = std::make_unique<FakeInferenceServer>(options_);
  }

  // Hands out pointers to the fixture's clock and logger, so a manager built with it must not
  // outlive the fixture.
  ClientEnvironment environment() { return {&clock_, &log_.logger()}; }

  // An embedding context whose switch the test turns.
  std::unique_ptr<EmbeddingManager> embedding_manager() {
    // The switch is a function and not a value, so a test can turn it after the manager has been
    // built and even between enter and exit.
    return std::make_unique<EmbeddingManager>(environment(), [this] { return embedding_on_.load(); });
  }

  std::vector<std::string> paths() const { return paths_of(server_->requests()); }

  // Declared before server_ and so destroyed after it: the socket folder outlasts the server that
  // uses it.
  ai_service::testing::TempDir sockets_;
  FakeServerOptions options_;
  std::unique_ptr<FakeInferenceServer> server_;
  FakeClock clock_;
  LogCapture log_;
  // Atomic because the concurrency test enters and exits one embedding context from several
  // threads.
  std::atomic<bool> embedding_on_ = true;
};

TEST_F(ContextTest, EachEmbeddingContextHoldsItsOwnResource) {
  struct Case {
    std::unique_ptr<BaseContextManager> context;
    std::string request_type;
  };
  std::vector<Case> cases;
  cases.push_back({embedding_manager(), "embedding"});
  cases.push_back({std::make_unique<TokenLengthManager>(environment()), "token_length"});
  cases.push_back({std::make_unique<ChunkTextsManager>(environment()), "chunk_texts"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.request_type);
    // The three contexts share one server, so its record is emptied to leave just this case's
    // requests.
    server_->clear_requests();
    EXPECT_EQ(c.context->server_type(), "embedding-server");
    EXPECT_FALSE(c.context->is_entered());
    // Compares addresses: enter must return the context itself.
    EXPECT_EQ(&c.context->enter(), c.context.get());
    EXPECT_TRUE(c.context->is_entered());
    c.context->exit();
    EXPECT_FALSE(c.context->is_entered());
    const auto sent = server_->requests();
    ASSERT_EQ(paths_of(sent), (std::vector<std::string>{"/acquire_resource", "/release_resource"}));
    // The pieces join around the type, giving {"request_type":"chunk_texts"} for the last case.
    EXPECT_EQ(sent[0].body, R"({"request_type":")" + c.request_type + R"("})");
    EXPECT_EQ(sent[1].body, sent[0].body);
  }
}

// Each operation is tried before enter, while entered and after exit, so the guard is seen to open
// and to close again.
TEST_F(ContextTest, GuardedOperationsNeedAnEnteredContext) {
  auto embedding = embedding_manager();
  TokenLengthManager token_length(environment());
  ChunkTextsManager chunking(environment());
  struct Case {
    std::string operation;
    BaseContextManager* context;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"encode", embedding.get(), [&] { embedding->encode({"a"}, TextType::QUERY, true); }},
      {"calculate_token_length", &token_length, [&] { token_length.calculate_token_length({"a"}); }},
      {"chunk_batch", &chunking, [&] { chunking.chunk_batch({"a"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    server_->clear_requests();
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.operation + " can only be called inside the context");
    }
    EXPECT_TRUE(server_->requests().empty());
    c.context->enter();
    EXPECT_NO_THROW(c.call());
    c.context->exit();
    EXPECT_THROW(c.call(), std::runtime_error);
    // The three are the acquire, the operation and the release; the refused calls before and after
    // add nothing.
    EXPECT_EQ(server_->requests().size(), 3u);
  }
}

TEST_F(ContextTest, EmbeddingCallsSendTheirRequestRecords) {
  TokenLengthManager token_length(environment());
  const auto counts = with_context(token_length, [](auto& c) { return c.calculate_token_length({"one two", "x"}); });
  // The fake counts "one two" as 2 and "x" as 1, so the result also shows that the counts keep the
  // order of the texts.
  EXPECT_EQ(counts.tokens_length, (std::vector<std::int64_t>{2, 1}));

  ChunkTextsManager chunking(environment());
  const auto chunks = with_context(chunking, [](auto& c) { return c.chunk_batch({"a b"}); });
  ASSERT_EQ(chunks.text_chunks.size(), 1u);
  EXPECT_EQ(chunks.text_chunks[0][0].text, "a b");

  auto embedding = embedding_manager();
  const auto vectors = with_context(*embedding, [](auto& c) { return c.encode({"abc"}, TextType::PASSAGE, true); });
  ASSERT_EQ(vectors.embeddings.size(), 1u);

  // Bodies are compared as exact text, which pins the key order too. Token counting and chunking
  // send "query" without truncation by themselves, whereas encode passes on the caller's choice,
  // here "passage" with truncation.
  EXPECT_EQ(server_->requests_to("/token_length")[0].body,
            R"({"texts":["one two","x"],"text_type":"query","truncation":false,"request_type":"token_length"})");
  EXPECT_EQ(server_->requests_to("/chunk_texts")[0].body,
            R"({"texts":["a b"],"text_type":"query","truncation":false,"request_type":"chunk_texts"})");
  EXPECT_EQ(server_->requests_to("/embeddings")[0].body,
            R"({"texts":["abc"],"text_type":"passage","truncation":true,"request_type":"embedding"})");
}

TEST_F(ContextTest, AnEmptyTextIsRefusedBeforeAnythingIsSent) {
  TokenLengthManager token_length(environment());
  token_length.enter();
  // Drops the acquire from the record, so the empty record at the end speaks for the refused call
  // alone. One empty text among good ones is enough to refuse the whole batch.
  server_->clear_requests();
  try {
    token_length.calculate_token_length({"a", ""});
    FAIL() << "no error";
  } catch (const ValidationError& e) {
    EXPECT_NE(std::string(e.what()).find("Texts should not be empty"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ContextTest, AScopeThatFailsLogsReleasesAndPassesTheErrorOn) {
  ChunkTextsManager chunking(environment());
  // The work returns nothing, so with_context takes its void branch; the error must come out with
  // its own type.
  EXPECT_THROW(with_context(chunking, [](auto&) { throw std::out_of_range("boom"); }), std::out_of_range);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/acquire_resource", "/release_resource"}));
  // The whole list is compared, so the failure must be logged exactly once.
  EXPECT_EQ(log_.messages(LogLevel::ERROR), (std::vector<std::string>{"Exception occurred in the context: boom"}));
  EXPECT_NE(log_.records().back().trace.value_or("").find("boom"), std::string::npos);
  EXPECT_FALSE(chunking.is_entered());
}

TEST_F(ContextTest, AFailedAcquireSkipsTheWorkAndTheReleaseAndLeavesTheContextEntered) {
  // Set as the default reply and not scripted, so that repeated attempts by the client fail as
  // well.
  server_->set_default("POST", "/acquire_resource", FakeReply::error_envelope(500, "no memory", 1004));
  TokenLengthManager token_length(environment());
  bool worked = false;
  try {
    with_context(token_length, [&](auto&) { worked = true; });
    FAIL() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.message(), "no memory");
    EXPECT_EQ(e.status_code(), 500);
  }
  EXPECT_FALSE(worked);
  EXPECT_TRUE(token_length.is_entered());
  EXPECT_TRUE(server_->requests_to("/release_resource").empty());
  // The client posts the failing acquire ten times before it gives up and throws.
  EXPECT_EQ(server_->requests_to("/acquire_resource").size(), 10u);
  // The guard looks at the mark alone, which the failed enter left set, so the operation is still
  // let through.
  EXPECT_NO_THROW(token_length.calculate_token_length({"a"}));
}

TEST_F(ContextTest, EnterAndExitNeverLookAtTheMark) {
  BaseContextManager context("embedding-server", Json::object(), environment());
  // An exit without an enter still sends a release, and the second enter below acquires again.
  context.exit();
  context.enter();
  context.enter();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/release_resource", "/acquire_resource", "/acquire_resource"}));
  EXPECT_EQ(server_->requests()[0].body, "{}");  // no request data: an empty object
}

TEST_F(ContextTest, OnlyTheEnvelopeFormOfTheReplyIsChecked) {
  TokenLengthManager token_length(environment());
  // The replies are used in order. The first is a complete envelope and is accepted despite its
  // "error" status; the second lacks the status and fails validation.
  server_->script("POST", "/acquire_resource",
                  {FakeReply::json({{"status", "error"}, {"message", "ignored"}, {"error_code", 1004}}),
                   FakeReply::json({{"message", "no status"}})});
  EXPECT_NO_THROW(token_length.enter());
  EXPECT_THROW(token_length.enter(), ValidationError);
}

TEST_F(ContextTest, EmbeddingSwitchedOffSendsNoAcquireOrReleaseButEncodeStillPosts) {
  embedding_on_ = false;
  auto embedding = embedding_manager();
  // Encode passes its guard, so the context counts as entered although no acquire was sent.
  with_context(*embedding, [](auto& c) { c.encode({"a"}, TextType::QUERY, false); });
  EXPECT_EQ(paths(), (std::vector<std::string>{"/embeddings"}));
  EXPECT_FALSE(embedding->is_entered());
}

// Switching embedding off while the context holds the resource must not strand it.
TEST_F(ContextTest, EmbeddingSwitchedOffAfterAnAcquireStillReleasesIt) {
  auto embedding = embedding_manager();
  embedding->enter();
  // Turned off between acquire and release: exit must go by the outstanding acquire and not by the
  // switch alone.
  embedding_on_ = false;
  embedding->exit();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/acquire_resource", "/release_resource"}));
  // Nothing outstanding any more: a further scope while off sends nothing.
  with_context(*embedding, [](auto&) {});
  // Still the two requests of the first scope.
  EXPECT_EQ(server_->requests().size(), 2u);
}

// The reverse order: nothing was acquired, but with the switch on at exit a release is sent all
// the same.
TEST_F(ContextTest, EmbeddingSwitchedOnAfterEnterReleasesOnExit) {
  embedding_on_ = false;
  auto embedding = embedding_manager();
  embedding->enter();
  embedding_on_ = true;
  embedding->exit();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/release_resource"}));
}

// The embedding resource is requested only when both flags are on; the token length context
// acquires and releases in each case.
TEST_F(ContextTest, TheTaskConfigurationFileSwitchesOnlyTheEmbeddingContext) {
  using ai_service::config::TaskConfigUpdate;
  using ai_service::config::update_task_config;
  struct Case {
    TaskConfigUpdate update;
    bool embedding_held;
  };
  const std::vector<Case> cases = {
      {{.enabled = true, .embedding_enabled = true}, true},
      {{.enabled = true, .embedding_enabled = false}, false},
      {{.enabled = false, .embedding_enabled = true}, false},
  };
  for (const auto& c : cases) {
    update_task_config(c.update);
    server_->clear_requests();
    // Built without a switch function, unlike the fixture's helper, so the task configuration
    // decides.
    EmbeddingManager embedding(environment());
    TokenLengthManager token_length(environment());
    with_context(embedding, [](auto&) {});
    with_context(token_length, [](auto&) {});
    std::vector<std::string> bodies;
    // Path and body are joined into one string, so a single comparison covers order, target and
    // content.
    for (const auto& request : server_->requests()) bodies.push_back(request.path + " " + request.body);
    std::vector<std::string> expected;
    if (c.embedding_held) {
      expected = {R"(/acquire_resource {"request_type":"embedding"})", R"(/release_resource {"request_type":"embedding"})"};
    }
    expected.push_back(R"(/acquire_resource {"request_type":"token_length"})");
    expected.push_back(R"(/release_resource {"request_type":"token_length"})");
    EXPECT_EQ(bodies, expected);
  }
  // The last case left enabled off, so both flags are turned on again.
  update_task_config({.enabled = true, .embedding_enabled = true});
}

TEST_F(ContextTest, AFailedReleaseLeavesTheContextEnteredAndTheAcquireOutstanding) {
  auto embedding = embedding_manager();
  embedding->enter();
  // Ten failures match the ten attempts of one exit. The script is then used up, and the next
  // release gets the server's normal reply.
  server_->script("POST", "/release_resource", std::vector<FakeReply>(10, FakeReply::error_envelope(500, "x", 1005)));
  EXPECT_THROW(embedding->exit(), ServiceError);
  EXPECT_TRUE(embedding->is_entered());
  embedding_on_ = false;
  // The switch is off now, yet the release is sent because the acquire is still outstanding after
  // the failed exit.
  embedding->exit();
  EXPECT_FALSE(embedding->is_entered());
  // Ten failed attempts plus the one that succeeded.
  EXPECT_EQ(server_->requests_to("/release_resource").size(), 11u);
}

TEST_F(ContextTest, ReloadOnAnUnusedContextFindsARestartedServer) {
  TokenLengthManager token_length(environment());
  server_->stop();
  // A different socket path, so a request can reach the new server only through a freshly read
  // runtime record.
  options_.socket_path = sockets_ / "emb2";
  FakeInferenceServer restarted(options_);
  // The manager was built while the first server was running. No client exists yet, so reload
  // builds one and then has it read the record again.
  token_length.reload();
  token_length.enter();
  EXPECT_EQ(restarted.requests_to("/acquire_resource").size(), 1u);
  // No waiting took place, so the acquire did not need a retry with a pause first.
  EXPECT_TRUE(clock_.sleeps().empty());
}

// The service's own long-lived embedding context is entered and exited by HTTP worker threads.
TEST_F(ContextTest, ConcurrencyOfALongLivedEmbeddingContext) {
  auto embedding = embedding_manager();
  std::vector<std::thread> threads;
  // Four threads with ten rounds each give the 40 acquires and 40 releases expected below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        embedding->enter();
        embedding->exit();
      }
    });
  }
  // A fifth thread keeps replacing the connections while the others are sending, the case in which
  // a request could be lost or sent twice.
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) embedding->reload();
  });
  // All threads must be finished before the counts are read and before the context they share is
  // destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(server_->requests_to("/acquire_resource").size(), 40u);
  EXPECT_EQ(server_->requests_to("/release_resource").size(), 40u);
}

}  // namespace
}  // namespace ai_service::managers::context_manager
