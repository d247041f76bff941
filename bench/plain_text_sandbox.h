// What the plain-text benchmark and the plain-text scaling check share: a scratch folder
// holding the service folders and the sample text files, the fake embedding server program
// publishing its runtime record under the service root, and one run of the plain-text stage
// (Rovozo frontend) over one file.
//
// Thread safety: build the sandbox on the main thread before anything reads the settings;
// not thread-safe.
// Lifetime: the destructor ends the fake server's process and removes the folder.
#pragma once

#include "tests/fakes/fake_program.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace ai_service::bench {

class PlainTextSandbox {
 public:
  // Makes the folders, points the service settings at them (environment) and starts the fake
  // embedding server (AI_SERVICE_FAKES_DIR/fake_inference_server) on a Unix socket.
  PlainTextSandbox();
  ~PlainTextSandbox();
  PlainTextSandbox(const PlainTextSandbox&) = delete;
  PlainTextSandbox& operator=(const PlainTextSandbox&) = delete;

  // A text file of about `bytes` bytes, made once per size: words of one- to four-byte UTF-8
  // characters, so that every offset is counted over multi-byte text.
  std::filesystem::path text_file(std::int64_t bytes) const;

 private:
  ai_service::testing::TempDir dir_;
  // Ends before the folder goes.
  std::unique_ptr<ai_service::testing::FakeProgram> embedding_;
};

// Runs the plain-text stage over `file` once; returns whether the file succeeded (a failure
// is logged in the scheduler log under the sandbox's system folder).
bool run_plain_text_stage(const std::filesystem::path& file);

}  // namespace ai_service::bench
