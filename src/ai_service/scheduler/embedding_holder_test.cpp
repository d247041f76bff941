/*
 * Runs the holder against a fake embedding server and checks which acquire and release requests
 * arrive, in which order, and what is logged. The cases are a repeated hold and release, a release
 * with nothing held, and a hold that fails at its second context.
 */
#include "ai_service/scheduler/embedding_holder.h"

#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai_service::scheduler {
namespace {

using ai_service_common::utils::LogLevel;
using testing::FakeInferenceServer;
using testing::FakeReply;

class EmbeddingHolderTest : public ::testing::Test {
 protected:
  static testing::FakeServerOptions options() {
    testing::FakeServerOptions options;
    options.name = "embedding-server";
    options.root = testing::fresh_service_root();
    return options;
  }

  // The request types of the acquire or release requests received, in order.
  std::vector<std::string> kinds(const std::string& path) const {
    // Reducing each request to its type lets a test compare both number and order in one
    // expectation.
    std::vector<std::string> out;
    for (const auto& request : server_.requests_to(path)) out.push_back(request.json().at("request_type"));
    return out;
  }

  FakeInferenceServer server_{options()};
  testing::FakeClock clock_;
  testing::LogCapture log_;
  // Declared last, so it is built after the server, clock and log and destroyed before them; it
  // keeps a reference to the logger and must not outlive it.
  EmbeddingHolder holder_{log_.logger(), {&clock_, &log_.logger()}, [] { return true; }};
};

// The order in which the holder enters its contexts; it exits them in the same order, so one list
// serves both paths.
const std::vector<std::string> kAllKinds{"embedding", "token_length", "chunk_texts"};

TEST_F(EmbeddingHolderTest, HoldsOnceAndReleasesOnceInTheSameOrder) {
  holder_.hold_embedding_context();
  // The second call must add neither a request nor a log line, as the exact lists below confirm.
  holder_.hold_embedding_context();
  EXPECT_TRUE(holder_.is_held());
  EXPECT_EQ(kinds("/acquire_resource"), kAllKinds);

  holder_.release_embedding_context();
  holder_.release_embedding_context();
  EXPECT_FALSE(holder_.is_held());
  EXPECT_EQ(kinds("/release_resource"), kAllKinds);
  EXPECT_EQ(log_.messages(LogLevel::INFO),
            (std::vector<std::string>{"Hold embedding context.", "Release embedding context."}));
}

TEST_F(EmbeddingHolderTest, ReleaseWithoutHoldSendsNothing) {
  holder_.release_embedding_context();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_.messages(LogLevel::INFO).empty());
}

TEST_F(EmbeddingHolderTest, AHoldThatFailsPartWayIsRepeatedInFull) {
  // The token-length acquire fails on every attempt of the first hold.
  server_.script("POST", "/acquire_resource", {FakeReply::success()});
  // The one scripted success answers the embedding acquire; every later acquire falls through to
  // this error.
  server_.set_default("POST", "/acquire_resource", FakeReply::error_envelope(500, "busy", 1004));

  EXPECT_ANY_THROW(holder_.hold_embedding_context());
  EXPECT_FALSE(holder_.is_held());
  std::vector<std::string> first_hold{"embedding"};
  // No "chunk_texts" follows, because the exception ends the hold before the third context is
  // entered.
  first_hold.insert(first_hold.end(), 10, "token_length");  // every attempt of the client
  EXPECT_EQ(kinds("/acquire_resource"), first_hold);

  server_.reset_script();
  // Without this the requests of the failed hold would still be counted. The list below then shows
  // that embedding is acquired again, although its first acquire had succeeded.
  server_.clear_requests();
  holder_.hold_embedding_context();
  EXPECT_TRUE(holder_.is_held());
  EXPECT_EQ(kinds("/acquire_resource"), kAllKinds);
}

}  // namespace
}  // namespace ai_service::scheduler
