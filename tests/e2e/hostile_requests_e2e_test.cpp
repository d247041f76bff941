// The built service (under the sanitizers of the test build) against a bounded stream of
// malformed requests: bad JSON, wrong types, huge and deeply nested values, invalid UTF-8,
// hostile uuids and orla_ids, and broken HTTP framing on raw connections. The service must
// answer every request with one of its own JSON replies, keep running, leave no sanitizer report in its
// output, and a request it refuses must leave every state file as it was.

#include "tests/support/file_text.h"
#include "tests/support/raw_connection.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ai_service::testing::e2e {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` except logs and timing statistics, by path, with its bytes.
std::map<std::string, std::string> state_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/logs/") != std::string::npos || path.find("task_statistics") != std::string::npos) continue;
    files[path] = read_file(entry.path());
  }
  return files;
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Sends `bytes` on a new loopback connection, says it has no more to send, and reads what
// the service answers until it closes the connection (5 s at most).
std::string raw_exchange(int port, const std::string& bytes) {
  RawConnection connection = RawConnection::tcp(port);
  connection.send(bytes);
  ::shutdown(connection.fd(), SHUT_WR);
  return connection.receive_for(std::chrono::seconds(5));
}

// Malformed bodies for the JSON routes: fixed hostile cases, then random damage to valid ones.
class BodyGenerator {
 public:
  explicit BodyGenerator(std::uint64_t seed) : random_(seed) {}

  static std::vector<std::string> fixed_cases() {
    const std::string file = R"({"uuid": "a.txt", "uuid_type": "path", "tasks": ["plain_text"]})";
    return {
        "",
        "{",
        "null",
        "[]",
        "\"files\"",
        R"({"files": null})",
        R"({"files": {}})",
        R"({"files": [1, true, "x", null]})",
        R"({"files": [{"uuid": 5, "uuid_type": "path"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "PATH"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "path", "tasks": "plain_text"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "path", "tasks": ["no_such_task"]}]})",
        R"({"files": [{"uuid": "", "uuid_type": "path"}]})",
        R"({"files": [{"uuid": "a\u0000b", "uuid_type": "path"}]})",
        R"({"files": [{"uuid": "\ud800", "uuid_type": "path"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "quorva_uuid", "orla_id": ""}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "quorva_uuid", "orla_id": "x\u0000"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "quorva_uuid", "orla_id": 7}]})",
        "{\"files\": [{\"uuid\": \"\xff\xfe\", \"uuid_type\": \"path\"}]}",
        "{\"files\": [{\"uuid\": \"\xc3(\", \"uuid_type\": \"path\"}]}",
        R"({"files": [{"uuid": ")" + std::string(5000, 'u') + R"(", "uuid_type": "path"}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "quorva_uuid", "orla_id": ")" + std::string(5000, 'o') + R"("}]})",
        R"({"files": [)" + repeat(file + ",", 2000) + file + "]}",
        repeat("[", 100000) + repeat("]", 100000),
        R"({"files": )" + repeat("{\"a\":", 20000) + "1" + repeat("}", 20000) + "}",
        R"({"files": [], "files": [)" + file + "]}",
        R"({"files": [{"uuid": "a", "uuid_type": "path", "priority": 1e999}]})",
        R"({"files": [{"uuid": "a", "uuid_type": "path", "priority": 18446744073709551616}]})",
        R"({"enabled": "yes"})",
        R"({"ocr": {"enabled": true, "languages": [1, null, ""]}})",
        R"({"texts": []})",
        R"({"texts": [""]})",
        R"({"text": null, "constraints": "en"})",
        R"({"files": [{"id": null, "type": 1, "payload": [], "tasks": {}}]})",
    };
  }

  // A valid body damaged at random: bytes changed, cut, repeated or a token inserted.
  std::string damaged(const std::string& valid) {
    static const std::vector<std::string> tokens = {"{",     "}",    "[",       "]",       "\"",     ",",
                                                    ":",     "null", "\\u0000", "\\ud800", "\xff",   "\xc3(",
                                                    "1e999", "-",    "\\",      "\n",      "../../", "\x00"};
    std::string body = valid;
    const std::size_t steps = 1 + below(3);
    for (std::size_t i = 0; i < steps; ++i) {
      const std::size_t at = below(body.size() + 1);
      switch (below(4)) {
        case 0:
          if (!body.empty()) body[below(body.size())] = static_cast<char>(below(256));
          break;
        case 1:
          body.resize(at);
          break;
        case 2:
          if (at < body.size()) body.insert(at, repeat(body.substr(at, 1 + below(8)), 1 + below(500)));
          break;
        default:
          body.insert(at, tokens[below(tokens.size())]);
          break;
      }
    }
    return body;
  }

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

 private:
  std::mt19937_64 random_;
};

// Request targets with hostile file ids, percent-encoded and raw.
std::vector<std::string> hostile_file_targets() {
  return {
      "/file-indexing/..%2F..%2Fetc%2Fpasswd",
      "/file-indexing/%00",
      "/file-indexing/%ff%fe",
      "/file-indexing/%c3%28",
      "/file-indexing/%",
      "/file-indexing/%zz",
      "/file-indexing/" + repeat("a", 9000),
      "/file-indexing/" + repeat("%2e%2e/", 500),
      "/file-indexing//",
      "/file-indexing/a%0d%0aX-Injected:%201",
  };
}

// Broken HTTP framing, each sent on a connection of its own.
std::vector<std::string> broken_framing() {
  const std::string body = R"({"files": []})";
  return {
      "\r\n\r\n",
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET /version\r\n\r\n",
      "GET /version HTTP/9.9\r\n\r\n",
      "GET /version HTTP/1.1\nHost: x\n\n",
      std::string("GET /ver\0sion HTTP/1.1\r\n\r\n", 27),
      "POST /file-indexing HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + body,
      "POST /file-indexing HTTP/1.1\r\nContent-Length: -5\r\n\r\n" + body,
      "POST /file-indexing HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n" + body,
      "POST /file-indexing HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 13\r\n\r\n" + body,
      "POST /file-indexing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n",
      "POST /file-indexing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n" + body,
      "GET /version HTTP/1.1\r\nX-Big: " + repeat("h", 70000) + "\r\n\r\n",
      "GET /version HTTP/1.1\r\n" + repeat("X-Many: 1\r\n", 5000) + "\r\n",
      "GET /" + repeat("v", 70000) + " HTTP/1.1\r\n\r\n",
      "POST /file-indexing HTTP/1.1\r\nContent-Length: 13\r\nContent-Type: application/json\r\n\r\n" +
          body.substr(0, 5),
  };
}

class HostileRequestsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_loopback_port();
    service_ = start_http_side_service(AI_SERVICE_BINARY, dir_.path(), port_);
  }

  // Sends one request and checks the rule for its answer: one of the service's JSON replies,
  // and a refusal (4xx or 5xx) leaves every state file as it was. Returns the status (0: no answer).
  int send_checked(const std::string& method, const std::string& target, const std::string& body) {
    auto client = loopback_client(port_, 30);
    const auto before = state_files(dir_.path());
    httplib::Request request;
    request.method = method;
    request.path = target;
    request.body = body;
    if (!body.empty()) request.set_header("Content-Type", "application/json");
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool answered = client.send(request, response, error);
    const std::string shown = method + " " + target.substr(0, 200) + " body: " + body.substr(0, 300);
    EXPECT_TRUE(answered) << shown << " error " << httplib::to_string(error);
    if (!answered) return 0;
    // Every answer is one of the service's own JSON replies; a failure of a peer it needs (an
    // absent embedding server) may be a 5xx envelope, an escaped error (plain text) never.
    const auto reply = nlohmann::ordered_json::parse(response.body, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << shown << "\nreply " << response.status << ": " << response.body.substr(0, 500);
    if (response.status >= 500) {
      EXPECT_TRUE(reply.is_object() && reply.contains("error_code"))
          << shown << "\nreply: " << response.body.substr(0, 500);
    }
    if (response.status >= 400) {
      EXPECT_EQ(state_files(dir_.path()), before) << "a refused request changed a state file: " << shown;
    }
    return response.status;
  }

  void expect_clean_end() {
    auto client = loopback_client(port_, 30);
    auto version = client.Get("/version");
    ASSERT_TRUE(version) << "the service stopped answering\n" << service_->output();
    EXPECT_EQ(version->status, 200);
    EXPECT_FALSE(service_->wait_exit(0)) << "the service ended\n" << service_->output();
    ::kill(service_->pid(), SIGTERM);
    service_->wait_exit(20);
    const std::string output = service_->output();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(HostileRequestsE2eTest, MalformedRequestsAreRefusedWithoutCrashOrStateChange) {
  const std::vector<std::pair<std::string, std::string>> body_routes = {
      {"POST", "/file-indexing"}, {"POST", "/file-indexing/scheduled"},
      {"POST", "/task-config"},   {"POST", "/memory-usage"},
      {"POST", "/translate"},     {"POST", "/detect_language"},
      {"POST", "/embeddings"}};
  // Fixed cases reach every route; a body the route accepts is fine, a server error is not.
  for (const auto& body : BodyGenerator::fixed_cases()) {
    for (const auto& [method, target] : body_routes) send_checked(method, target, body);
  }
  for (const auto& target : hostile_file_targets()) {
    send_checked("GET", target, "");
    send_checked("DELETE", target, "");
  }
  for (const auto& bytes : broken_framing()) raw_exchange(port_, bytes);

  // Then random damage to valid bodies for a bounded time.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"/file-indexing",
       R"({"files": [{"uuid": "/tmp/a.txt", "uuid_type": "path", "orla_id": "o-1", "tasks": ["plain_text"]}]})"},
      {"/file-indexing/scheduled",
       R"({"files": [{"id": "c1", "type": "pdf", "payload": "p", "tasks": ["document_text"]}]})"},
      {"/task-config", R"({"enabled": true, "ocr": {"enabled": true, "languages": ["en"]}})"}};
  BodyGenerator generator(20261217);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto& [target, body] = valid[generator.below(valid.size())];
    send_checked("POST", target, generator.damaged(body));
  }
  expect_clean_end();
}

}  // namespace
}  // namespace ai_service::testing::e2e
