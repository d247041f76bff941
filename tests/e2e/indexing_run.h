// One indexing service as it runs for real, for end-to-end scenarios: the built binary on
// temporary folders, and every peer a fake program of tests/fakes started as its own
// process (the embedding and OCR servers under the service root, the frontend's receiver).
// The scenario queues files over HTTP, follows them with GET "/file-indexing", and reads
// what the receiver got through the fake's request log or control routes.
//
//   IndexingRun run(dir, "Tessel");
//   run.start_receiver();
//   run.start_service();
//   run.queue({IndexingRun::file("/data/a.txt", {"plain_text"})});
//   run.wait_until_idle();
//
// Thread safety: not thread-safe; owned by one test. Lifetime: the destructor ends the
// service, then the fakes.
#pragma once

#include "tests/fakes/fake_program.h"
#include "tests/support/file_text.h"
#include "tests/support/service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::testing::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A fake program of tests/fakes, by name.
inline fs::path fake_program(const std::string& name) { return fs::path(AI_SERVICE_FAKES_DIR) / name; }

// GET `path` on a fake program listening on loopback TCP (HTTPS trusting `ca_file` when
// given); the reply parsed as JSON.
inline Json fake_get(const FakeProgram& fake, const std::string& path, const std::optional<fs::path>& ca_file = {}) {
  const auto colon = fake.address().rfind(':');
  const std::string host = fake.address().substr(0, colon);
  const int port = std::stoi(fake.address().substr(colon + 1));
  std::unique_ptr<httplib::Client> client;
  if (ca_file) {
    client = std::make_unique<httplib::Client>("https://" + host + ":" + std::to_string(port));
    client->set_ca_cert_path(ca_file->c_str());
  } else {
    client = std::make_unique<httplib::Client>(host, port);
  }
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  const auto res = client->Get(path);
  if (!res || res->status != 200) throw std::runtime_error("fake program did not answer GET " + path);
  return Json::parse(res->body);
}

// Every complete line of a JSON-lines file, parsed; a missing file has none.
inline std::vector<Json> read_json_lines(const fs::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

class IndexingRun {
 public:
  // Nothing runs yet. The service's folders go under `dir` (root, system, volume, the
  // database), its working folder is `dir`/`name`.
  IndexingRun(fs::path dir, std::string frontend, std::string name = "service")
      : dir_(std::move(dir)), frontend_(std::move(frontend)), name_(std::move(name)) {
    fs::create_directories(root());
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path work_dir() const { return dir_ / name_; }
  fs::path file_cache() const { return root() / "file_cache"; }
  fs::path receiver_log() const { return dir_ / "receiver.jsonl"; }
  const std::string& frontend() const { return frontend_; }
  ServiceProcess& service() { return *service_; }
  FakeProgram& receiver() { return *receiver_; }

  // Starts a fake inference server `name` under the root: POST "/task" answers each
  // requested file with its member of `task_results`; `script` (control form) and the
  // program's `extra` options come on top.
  void start_inference_server(const std::string& name, const Json& task_results = Json::object(),
                              const Json& script = Json::array(), std::vector<std::string> extra = {}) {
    const fs::path script_file = dir_ / (name + "-script.json");
    const fs::path results_file = dir_ / (name + "-results.json");
    write_file(script_file, script.dump());
    write_file(results_file, task_results.dump());
    std::vector<std::string> args{"--name", name, "--root", root().string(), "--host", "127.0.0.1", "--port", "0",
                                  "--script", script_file.string(), "--task-results", results_file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    inference_.push_back(std::make_unique<FakeProgram>(fake_program("fake_inference_server"), args));
  }

  // Starts the receiver of the frontend: Tessel, the TCP endpoint logging to
  // receiver_log(); Rovozo, the vector database; Quorva, the desktop client's HTTPS API on
  // its fixed port 7894 (tests using it take the OnQuorvaApiPort lock) with `script`, its CA
  // written to ca_file() and named to the service by its .env.
  void start_receiver(const Json& script = Json::array()) {
    if (frontend_ == "Tessel") {
      receiver_ = std::make_unique<FakeProgram>(fake_program("fake_tessel_receiver"),
                                                std::vector<std::string>{"--request-log", receiver_log().string()});
    } else if (frontend_ == "Quorva") {
      const fs::path script_file = dir_ / "receiver-script.json";
      write_file(script_file, script.dump());
      receiver_ = std::make_unique<FakeProgram>(
          fake_program("fake_http_peer"),
          std::vector<std::string>{"--port", "7894", "--tls-ca", ca_file().string(), "--script", script_file.string()});
      write_file(work_dir() / ".env", "QUORVA_CA_FILE=" + ca_file().string() + "\n");
    } else {
      receiver_ = std::make_unique<FakeProgram>(fake_program("fake_rovozo_store"), std::vector<std::string>{});
    }
  }
  fs::path ca_file() const { return dir_ / "ca.pem"; }

  // Starts the service (receiver first) on a free loopback port, one-second schedule, and
  // waits until it answers. `extra` options follow the defaults.
  void start_service(std::vector<std::string> extra = {}) {
    spawn_service(std::move(extra));
    wait_until_answering();
  }
  void wait_until_answering() {
    auto http = client();
    service_->wait_until_answering(http, 60);
  }
  // Starts the service as start_service does, without waiting for it to answer.
  void spawn_service(std::vector<std::string> extra) {
    // A new port at every start: the port of a killed start may have been taken since.
    port_ = free_loopback_port();
    auto args = loopback_service_args(dir_, frontend_, port_,
                                      {"--wait_inference_server_ready", "false", "--schedule_interval", "1"});
    if (receiver_ && frontend_ != "Quorva") {
      const auto colon = receiver_->address().rfind(':');
      args.insert(args.end(), {"--database_host", receiver_->address().substr(0, colon), "--database_port",
                               receiver_->address().substr(colon + 1)});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    extra_ = extra;
    service_ = std::make_unique<ServiceProcess>(AI_SERVICE_BINARY, args, work_dir());
  }
  void spawn_service() { spawn_service(extra_); }
  // Ends the service at once (SIGKILL) and reaps it.
  void kill_service() {
    ::kill(service_->pid(), SIGKILL);
    service_->wait_exit(10);
    service_.reset();
  }
  // Starts it again with the options of the last start.
  void restart_service() { start_service(extra_); }

  httplib::Client client() const { return loopback_client(port_, 30); }

  // Queues `files` and expects 202.
  void queue(const Json& files) {
    auto http = client();
    const auto res = http.Post("/file-indexing", Json{{"files", files}}.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
  }
  static Json file(const std::string& uuid, std::vector<std::string> tasks, const std::string& uuid_type = "path") {
    return Json{{"uuid", uuid}, {"uuid_type", uuid_type}, {"orla_id", nullptr}, {"tasks", tasks}};
  }

  // GET "/file-indexing": the file_progresses member (file id -> task kind -> progress).
  Json progress() const {
    auto http = client();
    const auto res = http.Get("/file-indexing");
    if (!res || res->status != 200) throw std::runtime_error("GET /file-indexing failed");
    return Json::parse(res->body).at("file_progresses");
  }

  // Waits until no file is queued any more and `done` (when given) holds, calling `observe`
  // (when given) with each progress listing seen on the way (every 50 ms); fails with the
  // main log after `seconds`.
  void wait_until_idle(double seconds = 60, const std::function<void(const Json&)>& observe = {},
                       const std::function<bool()>& done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      ASSERT_FALSE(service_->wait_exit(0)) << service_->output();
      const Json listing = progress();
      if (observe) observe(listing);
      if (listing.empty() && (!done || done())) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << listing << "\n" << main_log();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The messages the Tessel receiver got whole, each {"type", "data"} parsed from its frame
  // body; a message cut short (its sender killed) is left out, as a receiver drops it.
  std::vector<Json> tessel_messages() const {
    std::vector<Json> messages;
    for (const auto& line : read_json_lines(receiver_log())) {
      if (line.at("complete")) messages.push_back(Json::parse(line.at("body").get<std::string>()));
    }
    return messages;
  }

  // The files left in the file cache (a missing cache folder holds none). The running service
  // removes folders while this walks them; a walk that meets one going away starts again.
  std::vector<fs::path> file_cache_files() const {
    std::vector<fs::path> files;
    for (int walk = 0; walk < 20; ++walk) {
      files.clear();
      std::error_code error;
      for (fs::recursive_directory_iterator it(file_cache(), error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored)) files.push_back(it->path());
      }
      if (!error || !fs::exists(file_cache())) return error ? std::vector<fs::path>{} : files;
    }
    return files;
  }
  // Waits until the file cache holds no file: a round empties it just after it empties the
  // queue. False when files are still there after `seconds`.
  bool wait_until_file_cache_empty(double seconds = 10) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!file_cache_files().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::string main_log() const {
    const auto path = dir_ / "system" / "logs" / "scheduler.log";
    return fs::exists(path) ? read_file(path) : std::string();
  }

 private:
  fs::path dir_;
  std::string frontend_;
  std::string name_;
  int port_ = 0;
  std::vector<std::string> extra_;
  std::vector<std::unique_ptr<FakeProgram>> inference_;
  std::unique_ptr<FakeProgram> receiver_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace ai_service::testing::e2e
