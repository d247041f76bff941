// A private /run for one test: moves the calling thread, and every thread and process it
// starts from then on, into a mount namespace of its own whose /run is an empty tmpfs. A test
// can then serve a peer's fixed socket path under /run (the Ondrel daemon's) without touching
// the host's /run and without meeting a parallel run of another test program.
//
//   PrivateRunFolder run_folder;  // declared before everything that starts threads
//   if (run_folder.failure()) GTEST_SKIP() << "no private mount namespace: " << *run_folder.failure();
//
// Thread safety: for the thread that made it. Lifetime: the destructor returns that thread to
// the namespace it started in, which the kernel allows only once every thread started since
// has ended: destroy it after the fakes and services it outlives.
#pragma once

#include <optional>
#include <string>

namespace ai_service::testing {

class PrivateRunFolder {
 public:
  // Never throws: failure() tells why the namespace could not be made (no privilege, say).
  PrivateRunFolder();
  ~PrivateRunFolder();
  PrivateRunFolder(const PrivateRunFolder&) = delete;
  PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  int own_namespace_ = -1;
  std::optional<std::string> failure_;
};

}  // namespace ai_service::testing
