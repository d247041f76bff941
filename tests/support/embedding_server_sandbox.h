// A fake embedding server for code that measures or cuts text through it: a settings sandbox
// (settings_sandbox.h) whose service root is the test process's root (service_folders.h),
// and a FakeInferenceServer "embedding-server" on a Unix-domain socket in a temporary folder,
// found by the code under test through its runtime record under that root. The client
// environment hands the code a FakeClock (retries take no time) and a LogCapture.
//
//   EmbeddingServerSandbox embedding;
//   embedding.settings().set_env("SERVICE_FRONTEND", "Tessel");
//   get_tokens_length({"a b"}, embedding.environment());
//   EXPECT_EQ(embedding.paths(), (std::vector<std::string>{"/acquire_resource", ...}));
//
// Thread safety: as SettingsSandbox: build it on the test's main thread. Header-only, so that
// test programs need not link the fakes before the support library.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"
#include "tests/support/settings_sandbox.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace ai_service::testing {

class EmbeddingServerSandbox {
 public:
  explicit EmbeddingServerSandbox(int chunk_tokens = 512) {
    use_service_folders(settings_);
    FakeServerOptions options;
    options.name = "embedding-server";
    options.root = fresh_service_root();
    options.socket_path = sockets_ / "emb";
    options.chunk_tokens = chunk_tokens;
    server_ = std::make_unique<FakeInferenceServer>(options);
  }

  SettingsSandbox& settings() { return settings_; }
  FakeInferenceServer& server() { return *server_; }
  FakeClock& clock() { return clock_; }
  LogCapture& log() { return log_; }
  ai_service::socket_request_wrapper::ClientEnvironment environment() { return {&clock_, &log_.logger()}; }

  // The paths of every request so far, in arrival order.
  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_->requests()) paths.push_back(request.path);
    return paths;
  }

 private:
  SettingsSandbox settings_;
  TempDir sockets_;
  FakeClock clock_;
  LogCapture log_;
  std::unique_ptr<FakeInferenceServer> server_;
};

}  // namespace ai_service::testing
