#include "tests/fakes/fake_inference_server.h"

#include "tests/fakes/fake_http_peer.h"

#include "ai_service_common/record/json.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace ai_service::testing {
namespace {

using ai_service_common::record::dump_file_form;
using ai_service_common::record::parse_json;

using RouteKey = std::pair<std::string, std::string>;  // method, path

constexpr std::string_view kControlPrefix = "/_fake/";

struct ScriptEntry {
  RouteKey route;
  std::vector<FakeReply> replies;
  std::optional<FakeReply> fallback;
};

std::string required_text(const Json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) {
    throw std::invalid_argument(std::string("a script entry needs the text \"") + key + "\"");
  }
  return object[key].get<std::string>();
}

ScriptEntry read_script_entry(const Json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a script entry must be a JSON object");
  ScriptEntry out{{required_text(entry, "method"), required_text(entry, "path")}, {}, std::nullopt};
  if (entry.contains("replies")) {
    if (!entry["replies"].is_array()) throw std::invalid_argument("\"replies\" must be an array");
    for (const auto& reply : entry["replies"]) out.replies.push_back(FakeReply::from_control_json(reply));
  }
  if (entry.contains("default") && !entry["default"].is_null()) {
    out.fallback = FakeReply::from_control_json(entry["default"]);
  }
  return out;
}

}  // namespace

Json fake_runtime_record(const std::optional<std::filesystem::path>& socket_path, const std::string& host, int port,
                         std::optional<std::int64_t> pid, const std::string& version) {
  Json record = Json::object();
  record["socket_type"] = socket_path ? "domain" : "ip";
  record["ip_config"] = socket_path ? Json(nullptr) : Json{{"host", host}, {"port", port}};
  record["domain_config"] = socket_path ? Json{{"socket_path", socket_path->string()}} : Json(nullptr);
  record["pid"] = pid ? Json(*pid) : Json(nullptr);
  record["version"] = version;
  return record;
}

void write_runtime_record(const std::filesystem::path& root, const std::string& name, const Json& record) {
  const auto folder = root / "runtime";
  std::filesystem::create_directories(folder);
  const auto target = folder / (name + "-runtime.json");
  auto temporary = target;
  temporary.replace_extension(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << dump_file_form(record);
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, target);
}

class FakeInferenceServer::Impl {
 public:
  explicit Impl(FakeServerOptions options)
      : options_(absolute_socket(std::move(options))),
        behaviour_{options_.name, options_.version, options_.embedding_dimension, options_.chunk_tokens},
        peer_(FakePeerOptions{.socket_path = options_.socket_path,
                              .host = options_.host,
                              .port = options_.port,
                              .request_log_file = options_.request_log_file},
              [this](const RecordedRequest& request) {
                return builtin_inference_reply(behaviour_, request.method, request.path, request.body);
              },
              [this](const RecordedRequest& request) { return control(request); }) {
    if (options_.publish) publish_runtime_record();
  }

  FakeHttpPeer& peer() { return peer_; }
  const FakeHttpPeer& peer() const { return peer_; }

  void apply_script(const Json& control) {
    std::vector<ScriptEntry> entries;
    if (control.is_array()) {
      for (const auto& entry : control) entries.push_back(read_script_entry(entry));
    } else {
      entries.push_back(read_script_entry(control));
    }
    for (auto& entry : entries) {
      peer_.script(entry.route.first, entry.route.second, std::move(entry.replies));
      if (entry.fallback) peer_.set_default(entry.route.first, entry.route.second, std::move(*entry.fallback));
    }
  }

  const FakeServerOptions& options() const { return options_; }

  std::filesystem::path runtime_record_path() const {
    return options_.root / "runtime" / (options_.name + "-runtime.json");
  }

  Json runtime_record() const {
    return fake_runtime_record(options_.socket_path, options_.host, peer_.port(),
                               options_.pid ? *options_.pid : static_cast<std::int64_t>(::getpid()),
                               options_.version);
  }

  void publish_runtime_record() const { write_runtime_record(options_.root, options_.name, runtime_record()); }

 private:
  static FakeServerOptions absolute_socket(FakeServerOptions options) {
    if (options.socket_path) options.socket_path = std::filesystem::absolute(*options.socket_path);
    return options;
  }

  // The control routes under "/_fake/" (never recorded); nullopt for every other request.
  std::optional<FakeReply> control(const RecordedRequest& request) {
    if (!request.path.starts_with(kControlPrefix)) return std::nullopt;
    const std::string route = request.path.substr(kControlPrefix.size());
    try {
      if (request.method == "POST" && route == "script") {
        apply_script(parse_json(request.body));
      } else if (request.method == "POST" && route == "reset") {
        peer_.reset_script();
      } else if (request.method == "GET" && route == "requests") {
        Json all = Json::array();
        for (const auto& recorded : peer_.requests()) all.push_back(recorded.to_json());
        return FakeReply::json(all);
      } else if (request.method == "DELETE" && route == "requests") {
        peer_.clear_requests();
      } else {
        return FakeReply::json({{"error", "no such control route"}}, 404);
      }
    } catch (const std::exception& e) {
      return FakeReply::json({{"error", e.what()}}, 400);
    }
    return FakeReply::json({{"ok", true}});
  }

  const FakeServerOptions options_;
  const FakeInferenceBehaviour behaviour_;
  FakeHttpPeer peer_;  // last: it serves on its own threads once built
};

FakeInferenceServer::FakeInferenceServer(FakeServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeInferenceServer::~FakeInferenceServer() = default;

void FakeInferenceServer::stop() { impl_->peer().stop(); }
void FakeInferenceServer::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  impl_->peer().script(method, path, std::move(replies));
}
void FakeInferenceServer::set_default(const std::string& method, const std::string& path, FakeReply reply) {
  impl_->peer().set_default(method, path, std::move(reply));
}
void FakeInferenceServer::reset_script() { impl_->peer().reset_script(); }
void FakeInferenceServer::apply_script(const Json& control) { impl_->apply_script(control); }
std::vector<RecordedRequest> FakeInferenceServer::requests() const { return impl_->peer().requests(); }
std::vector<RecordedRequest> FakeInferenceServer::requests_to(const std::string& path) const {
  return impl_->peer().requests_to(path);
}
void FakeInferenceServer::clear_requests() { impl_->peer().clear_requests(); }
bool FakeInferenceServer::wait_for_requests(std::size_t count, double timeout_seconds) const {
  return impl_->peer().wait_for_requests(count, timeout_seconds);
}
const FakeServerOptions& FakeInferenceServer::options() const { return impl_->options(); }
bool FakeInferenceServer::is_unix_socket() const { return impl_->options().socket_path.has_value(); }
int FakeInferenceServer::port() const { return impl_->peer().port(); }
std::filesystem::path FakeInferenceServer::runtime_record_path() const { return impl_->runtime_record_path(); }
Json FakeInferenceServer::runtime_record() const { return impl_->runtime_record(); }
void FakeInferenceServer::publish_runtime_record() const { impl_->publish_runtime_record(); }
void FakeInferenceServer::remove_runtime_record() const {
  std::error_code ec;
  std::filesystem::remove(impl_->runtime_record_path(), ec);
}

}  // namespace ai_service::testing
