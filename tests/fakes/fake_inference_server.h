// A fake inference server for tests: a real HTTP server (loopback TCP or a Unix-domain
// socket) that publishes its runtime record like a real inference server, answers the
// routes the service calls with built-in replies, lets the test script other replies per
// route, and records every request. tests/fakes/README.md describes what it speaks.
//
// In-process use: construct it (it binds and serves on its own threads at once), script it,
// point the code under test at the same service root, read `requests()`. The program
// fake_inference_server (fake_inference_server_main.cpp) wraps the same class for
// end-to-end tests, scripted through the control routes under "/_fake/".
//
// Thread safety: thread-safe; scripting and reading the log may happen while requests run.
// Lifetime: the destructor stops the server and waits for its threads; the runtime record
// stays on disk, as a real server's record stays after it ends.
#pragma once

#include "tests/fakes/fake_inference_answers.h"
#include "tests/fakes/fake_reply.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::testing {

struct FakeServerOptions {
  // The server name: the runtime record is "<name>-runtime.json".
  std::string name = "embedding-server";
  // The service root: the record goes to <root>/runtime/.
  std::filesystem::path root;
  // Listen on this Unix-domain socket (created, and removed at stop); TCP when empty.
  std::optional<std::filesystem::path> socket_path;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string version = "0.0.0-fake";
  // The pid written into the runtime record; the current process when unset. An
  // in-process fake shares the test's pid: set this when the code under test may end the
  // server's process by that pid.
  std::optional<std::int64_t> pid;
  // Write the runtime record once listening. When false, the test calls
  // publish_runtime_record() itself (for a record that appears later).
  bool publish = true;
  // Append every request as one JSON line ({"method", "path", "body"}) to this file too, so
  // that the log outlives the process.
  std::optional<std::filesystem::path> request_log_file;
  int embedding_dimension = 4;
  int chunk_tokens = 512;
  // The built-in POST "/task" result of each file named here (see FakeInferenceBehaviour).
  Json task_results = Json::object();
};

class FakeInferenceServer {
 public:
  // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
  explicit FakeInferenceServer(FakeServerOptions options);
  ~FakeInferenceServer();
  FakeInferenceServer(const FakeInferenceServer&) = delete;
  FakeInferenceServer& operator=(const FakeInferenceServer&) = delete;

  // Stops serving (cuts delayed replies short) and waits for the threads; idempotent.
  void stop();

  // Scripting. Replies queued by `script` are given one per request, in order, to requests
  // of that method and path; when the queue is empty the route's default (set by
  // `set_default`) answers, and without one the built-in reply.
  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
  void set_default(const std::string& method, const std::string& path, FakeReply reply);
  // Forgets every script and default (the request log stays).
  void reset_script();
  // Applies a script in its control form: one object {"method", "path", "replies": [...],
  // "default": reply} (both lists optional) or an array of them; replies in the control
  // form of FakeReply. Throws std::invalid_argument naming what is wrong; nothing is
  // applied then.
  void apply_script(const Json& control);

  // Every request received so far (control routes excluded), in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The requests to one path, in arrival order.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // Blocks until at least `count` requests have arrived or `timeout_seconds` have passed;
  // returns whether they arrived. For tests where another thread or process sends them.
  bool wait_for_requests(std::size_t count, double timeout_seconds) const;

  const FakeServerOptions& options() const;
  bool is_unix_socket() const;
  int port() const;  // the bound TCP port; 0 for a Unix-domain socket
  std::filesystem::path runtime_record_path() const;
  // The runtime record this server publishes, in its JSON form.
  Json runtime_record() const;
  // Writes the runtime record (atomically, in the file form), creating the folder.
  void publish_runtime_record() const;
  void remove_runtime_record() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The runtime record of a server listening as given, in its JSON form: socket type, ip or
// domain address, pid and version, every member present.
Json fake_runtime_record(const std::optional<std::filesystem::path>& socket_path, const std::string& host, int port,
                         std::optional<std::int64_t> pid, const std::string& version);

// Writes `record` as <root>/runtime/<name>-runtime.json in the file form, atomically.
void write_runtime_record(const std::filesystem::path& root, const std::string& name, const Json& record);

}  // namespace ai_service::testing
