/*
 * Runs the readiness wait against fake inference servers and a fake clock, and judges it by the
 * requests each server received, the sleeps recorded and the lines logged. The fixture owns the
 * servers by name, so a test chooses which ones answer and with what version. Servers that come up
 * late are started from the clock's hook, which runs inside the wait itself between two passes.
 */
#include "ai_service/scheduler/readiness.h"

#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ai_service::scheduler {
namespace {

using ai_service_common::config::ServiceFrontend;
using ai_service_common::utils::LogLevel;
using testing::FakeInferenceServer;
using testing::FakeServerOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fake clock that runs a hook at each wait between passes (the 10-second sleeps), so a
// test can bring a server up while the wait sleeps.
class PassClock : public ai_service_common::utils::Clock {
 public:
  std::function<void()> on_pass_sleep;
  int pass_sleeps = 0;

  double monotonic() override { return clock_.monotonic(); }
  std::vector<double> sleeps() const { return clock_.sleeps(); }
  void sleep(double seconds) override {
    clock_.sleep(seconds);
    // The length alone marks a sleep as one between passes; other waits on this clock are recorded
    // but neither counted nor given the hook.
    if (seconds == READINESS_WAIT_STEP_SECONDS) {
      ++pass_sleeps;
      // Runs before sleep() returns, so a server started here can already answer the pass that
      // follows.
      if (on_pass_sleep) on_pass_sleep();
    }
  }

 private:
  testing::FakeClock clock_;
};

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = testing::fresh_service_root(); }

  // An empty version gives a server that answers and still does not count as ready. The returned
  // reference is valid as long as servers_ keeps the entry.
  FakeInferenceServer& start(const std::string& name, const std::string& version = "1.0") {
    FakeServerOptions options;
    options.name = name;
    options.root = root_;
    options.version = version;
    servers_[name] = std::make_unique<FakeInferenceServer>(options);
    return *servers_[name];
  }
  // Throws std::out_of_range for a name that was never started, so a count of 0 means a running
  // server that was not asked.
  std::size_t version_checks(const std::string& name) { return servers_.at(name)->requests_to("/version").size(); }

  std::filesystem::path root_;
  std::map<std::string, std::unique_ptr<FakeInferenceServer>> servers_;
  PassClock clock_;
  testing::LogCapture log_;
};

TEST_F(ReadinessTest, ServersWaitedForFollowTheCatalogueWithoutFaceRecognitionUnderQuorva) {
  const std::map<ServiceFrontend, std::vector<std::string>> expected{
      {ServiceFrontend::QUORVA, {"ocr-server", "image-caption-server", "embedding-server"}},
      {ServiceFrontend::TESSEL,
       {"ocr-server", "image-caption-server", "embedding-server", "transcription-server", "video-server"}},
      {ServiceFrontend::ROVOZO, {}},
      {ServiceFrontend::ONDREL, {}},
  };
  for (const auto& [frontend, servers] : expected) {
    EXPECT_EQ(servers_to_wait_for(frontend), servers) << ai_service_common::record::enum_value(frontend);
  }
}

TEST_F(ReadinessTest, UnderTesselAsksInOrderAndStopsAtTheFirstServerNotReady) {
  for (const char* name : {"ocr-server", "image-caption-server", "transcription-server", "video-server"}) start(name);
  // The embedding server comes up while the wait sleeps after the first pass.
  clock_.on_pass_sleep = [&] {
    // The check keeps a later sleep from replacing the running server, which would lose the
    // requests it has counted.
    if (!servers_.contains("embedding-server")) start("embedding-server");
  };

  wait_all_inference_server_ready({.frontend = ServiceFrontend::TESSEL}, clock_, log_.logger());

  EXPECT_EQ(clock_.pass_sleeps, 1);
  // The first pass reaches the OCR and caption servers and fails at the embedding server; the
  // second reaches all five. That makes two checks for the first two servers and one for the
  // others, as the failed probe had no embedding server to count it.
  EXPECT_EQ(version_checks("ocr-server"), 2u);
  EXPECT_EQ(version_checks("image-caption-server"), 2u);
  EXPECT_EQ(version_checks("embedding-server"), 1u);
  // Not asked in the first pass: the embedding server was not ready before them.
  EXPECT_EQ(version_checks("transcription-server"), 1u);
  EXPECT_EQ(version_checks("video-server"), 1u);
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre("Server embedding-server not ready. wait for 10 seconds."));
  for (const auto& record : log_.records()) {
    if (record.level == LogLevel::ERROR) {
      EXPECT_TRUE(record.trace.has_value());
    }
  }
}

TEST_F(ReadinessTest, EmptyVersionIsNotReadyAndTheWaitGivesUpAfter61Checks) {
  start("ocr-server", "");
  start("image-caption-server");
  start("embedding-server");

  try {
    wait_all_inference_server_ready({.frontend = ServiceFrontend::QUORVA}, clock_, log_.logger());
    FAIL() << "the wait did not give up";
  } catch (const InferenceServerWaitTimeout& error) {
    EXPECT_STREQ(error.what(), "Wait all inference server ready timeout after 600 seconds.");
  }
  // The total reaches 600 after 60 sleeps, which is not yet over the bound, and 610 after 61. Each
  // of the 61 passes stopped at the OCR server, so the caption server behind it saw no request.
  EXPECT_EQ(version_checks("ocr-server"), 61u);
  EXPECT_EQ(version_checks("image-caption-server"), 0u);
  EXPECT_EQ(clock_.pass_sleeps, 61);
  // With pass_sleeps at 61 this also shows that a probe answered with an empty version adds no
  // shorter retry sleeps.
  EXPECT_THAT(clock_.sleeps(), ::testing::Each(10.0));
  // A server that answers without a version is waited for silently.
  EXPECT_THAT(log_.messages(LogLevel::ERROR), IsEmpty());
}

TEST_F(ReadinessTest, UnderQuorvaTheFaceRecognitionServerIsNotAwaited) {
  for (const char* name : {"ocr-server", "image-caption-server", "embedding-server"}) start(name);

  wait_all_inference_server_ready({.frontend = ServiceFrontend::QUORVA}, clock_, log_.logger());

  // No face-recognition fake is running, so a wait that included that server would have slept at
  // least once.
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
  EXPECT_EQ(version_checks("embedding-server"), 1u);
}

TEST_F(ReadinessTest, RovozoOndrelAndADisabledWaitAskNothing) {
  struct Case {
    ServiceFrontend frontend;
    bool enabled;
    std::vector<std::string> info;
  };
  const std::vector<Case> cases{
      {ServiceFrontend::ROVOZO, true, {}},
      {ServiceFrontend::ONDREL, true, {}},
      {ServiceFrontend::TESSEL, false, {"Skip waiting for inference server ready."}},
  };
  start("ocr-server");  // would answer, but must not be asked
  for (const auto& c : cases) {
    // A log and clock of its own for each case keep earlier cases out of its expectations; the
    // server is shared, and its request count is checked after the loop.
    testing::LogCapture log;
    testing::FakeClock clock;
    wait_all_inference_server_ready({.frontend = c.frontend, .enabled = c.enabled}, clock, log.logger());
    EXPECT_THAT(clock.sleeps(), IsEmpty());
    EXPECT_EQ(log.messages(LogLevel::INFO), c.info);
    EXPECT_THAT(log.messages(LogLevel::ERROR), IsEmpty());
  }
  EXPECT_EQ(version_checks("ocr-server"), 0u);
}

TEST_F(ReadinessTest, ABoundOfZeroWaitsWithoutLimit) {
  int passes = 0;
  clock_.on_pass_sleep = [&] {
    // The 70th sleep lies past the 61 at which the default bound gives up, so the test would fail
    // if 0 were taken as a bound or replaced by the default. The server started here lets the 71st
    // pass succeed.
    if (++passes == 70) start("ocr-server");
  };
  start("image-caption-server");
  start("embedding-server");

  wait_all_inference_server_ready({.frontend = ServiceFrontend::QUORVA, .timeout = 0}, clock_, log_.logger());

  EXPECT_EQ(clock_.pass_sleeps, 70);
}

}  // namespace
}  // namespace ai_service::scheduler
