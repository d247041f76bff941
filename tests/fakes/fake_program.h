// A fake peer run as a separate program (one of the *_main.cpp programs of tests/fakes), for
// end-to-end tests and for tests that end a server's process by its pid.
//
// Thread safety: not thread-safe; owned by one test.
// Lifetime: the destructor ends the program (SIGTERM, SIGKILL after 3 s) and reaps it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::testing {

class FakeProgram {
 public:
  // Starts `program` with `args` and waits until it prints its "listening <address>" line.
  // Throws std::runtime_error when it cannot start, ends first, or says nothing within
  // `timeout_seconds`.
  FakeProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
              double timeout_seconds = 10);
  ~FakeProgram();
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  pid_t pid() const { return pid_; }
  // What followed "listening " on its first line: "host:port" or the socket path.
  const std::string& address() const { return address_; }

  // Sends SIGTERM and waits for the end; returns the wait status. Idempotent.
  int terminate();
  // Whether the process has not ended yet (reaps it when it has).
  bool running();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string address_;
};

}  // namespace ai_service::testing
