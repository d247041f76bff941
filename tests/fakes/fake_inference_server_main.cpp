// The fake inference server as a program, for end-to-end tests that start the real service
// binary: it listens, publishes <root>/runtime/<name>-runtime.json with its own pid, prints
// one line "listening <address>" on stdout, and serves until SIGTERM or SIGINT.
// Usage and control routes: tests/fakes/README.md.
#include "ai_service_common/record/json.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/fakes/fake_main_support.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using ai_service::testing::FakeInferenceServer;
using ai_service::testing::FakeServerOptions;

constexpr std::string_view kUsage =
    "usage: fake_inference_server --name NAME --root DIR [--socket PATH | --host HOST --port PORT]\n"
    "                             [--version TEXT] [--script FILE] [--request-log FILE]\n"
    "                             [--no-publish] [--embedding-dimension N] [--chunk-tokens N]\n"
    "                             [--task-results FILE]\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "fake_inference_server: " << message << '\n' << kUsage;
  std::exit(2);
}

int to_int(const std::string& option, const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  usage_error(option + " needs an integer, got \"" + text + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  FakeServerOptions options;
  std::optional<std::filesystem::path> script_file;
  std::optional<std::filesystem::path> task_results_file;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-publish") {
      options.publish = false;
      continue;
    }
    if (option == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) usage_error(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--name") {
      options.name = value;
    } else if (option == "--root") {
      options.root = value;
    } else if (option == "--socket") {
      options.socket_path = value;
    } else if (option == "--host") {
      options.host = value;
    } else if (option == "--port") {
      options.port = to_int(option, value);
    } else if (option == "--version") {
      options.version = value;
    } else if (option == "--script") {
      script_file = value;
    } else if (option == "--request-log") {
      options.request_log_file = value;
    } else if (option == "--embedding-dimension") {
      options.embedding_dimension = to_int(option, value);
    } else if (option == "--chunk-tokens") {
      options.chunk_tokens = to_int(option, value);
    } else if (option == "--task-results") {
      task_results_file = value;
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (options.root.empty()) usage_error("--root is required");

  // The signals are taken by sigwait below; block them before any thread starts so that no
  // server thread receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    // The record is published only once the script is in place, so that the service never
    // reaches an unscripted server.
    if (task_results_file) {
      options.task_results = ai_service_common::record::parse_json(ai_service::testing::read_text_file(*task_results_file));
    }
    const bool publish = options.publish;
    options.publish = false;
    FakeInferenceServer server(options);
    if (script_file) server.apply_script(ai_service_common::record::parse_json(ai_service::testing::read_text_file(*script_file)));
    if (publish) server.publish_runtime_record();
    if (server.is_unix_socket()) {
      std::cout << "listening " << server.options().socket_path->string() << std::endl;
    } else {
      std::cout << "listening " << server.options().host << ':' << server.port() << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_inference_server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
