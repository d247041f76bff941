/*
 * Runs check_server_ready against a fake inference server, covering a good reply, a reply of the
 * wrong shape and a server that was never started. The fake clock records the waits between
 * attempts, so the retry test does not really sleep.
 */
#include "ai_service/utils/server_utils/server_utils.h"

#include "ai_service_common/record/validation_error.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

namespace ai_service::utils::server_utils {
namespace {

using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeReply;
using ai_service::testing::FakeServerOptions;

class CheckServerReadyTest : public ::testing::Test {
 protected:
  // The fresh root must be set before a test builds its FakeInferenceServer, which takes these
  // options in its constructor.
  void SetUp() override { options_.root = ai_service::testing::fresh_service_root(); }

  socket_request_wrapper::ClientEnvironment environment() { return {&clock_, &log_.logger()}; }

  FakeServerOptions options_;
  ai_service::testing::FakeClock clock_;
  ai_service::testing::LogCapture log_;
};

TEST_F(CheckServerReadyTest, ReturnsTheVersionReply) {
  options_.name = "face-recognition-server";
  options_.version = "3.1.0";
  FakeInferenceServer server(options_);
  const auto reply = check_server_ready("face-recognition-server", environment());
  EXPECT_EQ(reply.version, "3.1.0");
  EXPECT_EQ(server.requests_to("/version").size(), 1u);
}

TEST_F(CheckServerReadyTest, AReplyThatIsNotAVersionReplyFailsWithoutRetry) {
  options_.name = "ocr-server";
  FakeInferenceServer server(options_);
  server.set_default("GET", "/version", FakeReply::success());
  EXPECT_THROW(check_server_ready("ocr-server", environment()), ai_service_common::record::ValidationError);
  // A single request shows that the validation error did not lead to another attempt.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CheckServerReadyTest, AServerWithoutRecordFailsAfterTheDefaultAttempts) {
  EXPECT_THROW(check_server_ready("video-server", environment()), std::runtime_error);
  // Ten attempts have nine gaps between them, each a wait of 1 s.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(9, 1.0));
}

}  // namespace
}  // namespace ai_service::utils::server_utils
