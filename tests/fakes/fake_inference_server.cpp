/*
 * Joins an HTTP peer, which does the serving, to the built-in answers and to a runtime record on
 * disk that tells clients where to connect. Construction fixes the options, starts the peer with
 * one callback for ordinary replies and one for control routes, and then publishes the record if
 * asked. The public class forwards to Impl, while scripts and the request log live in the peer.
 * The record can only be made once the peer exists, because the port comes from it.
 */
#include "tests/fakes/fake_inference_server.h"

#include "tests/fakes/fake_control_routes.h"
#include "tests/fakes/fake_http_peer.h"

#include "ai_service_common/record/json.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace ai_service::testing {
namespace {

using ai_service_common::record::dump_file_form;

}  // namespace

// One of ip_config and domain_config is an object and the other is null, depending on whether a
// socket path is given; `host` and `port` are ignored for a socket.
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

// Writes to a temporary file in the same folder and renames it over the target, so a reader
// polling for the record finds the old one or the complete new one, never half of it.
void write_runtime_record(const std::filesystem::path& root, const std::string& name, const Json& record) {
  const auto folder = root / "runtime";
  std::filesystem::create_directories(folder);
  const auto target = folder / (name + "-runtime.json");
  auto temporary = target;
  // Replaces ".json", so "ocr-server-runtime.json" is written first as "ocr-server-runtime.tmp".
  temporary.replace_extension(".tmp");
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << dump_file_form(record);
    // Flushing here brings a failed write to light while the target is still untouched.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, target);
}

// Both peer callbacks capture `this`, so an Impl must stay at one address; the outer class holds
// it by pointer and is not copyable.
class FakeInferenceServer::Impl {
 public:
  // Members are built in declaration order: behaviour_ copies from options_, and peer_ needs both.
  explicit Impl(FakeServerOptions options)
      : options_(absolute_socket(std::move(options))),
        behaviour_{options_.name, options_.version, options_.embedding_dimension, options_.chunk_tokens,
                   options_.task_results},
        peer_(FakePeerOptions{.socket_path = options_.socket_path,
                              .host = options_.host,
                              .port = options_.port,
                              .request_log_file = options_.request_log_file},
              [this](const RecordedRequest& request) {
                // Runs for serving threads; behaviour_ is const, so reading it needs no lock.
                return builtin_inference_reply(behaviour_, request.method, request.path, request.body);
              },
              [this](const RecordedRequest& request) { return answer_control_route(peer_, request); }) {
    // Must follow the construction of peer_: with port 0 the real port is known only after
    // binding.
    if (options_.publish) publish_runtime_record();
  }

  FakeHttpPeer& peer() { return peer_; }
  const FakeHttpPeer& peer() const { return peer_; }

  void apply_script(const Json& control) { apply_control_script(peer_, control); }

  const FakeServerOptions& options() const { return options_; }

  // Has to name the same file as write_runtime_record, which builds the path separately; change
  // both together, or remove_runtime_record will miss the file.
  std::filesystem::path runtime_record_path() const {
    return options_.root / "runtime" / (options_.name + "-runtime.json");
  }

  // Takes the port from the peer rather than the options, where it may still be 0.
  Json runtime_record() const {
    return fake_runtime_record(options_.socket_path, options_.host, peer_.port(),
                               options_.pid ? *options_.pid : static_cast<std::int64_t>(::getpid()),
                               options_.version);
  }

  void publish_runtime_record() const { write_runtime_record(options_.root, options_.name, runtime_record()); }

 private:
  // The path goes into the record, and a relative one would mean another place to a process with a
  // different working directory. It is resolved against the working directory at construction.
  static FakeServerOptions absolute_socket(FakeServerOptions options) {
    if (options.socket_path) options.socket_path = std::filesystem::absolute(*options.socket_path);
    return options;
  }

  // Fixed after construction, so options() can hand out a reference without locking.
  const FakeServerOptions options_;
  const FakeInferenceBehaviour behaviour_;
  FakeHttpPeer peer_;  // last: it serves on its own threads once built
};

FakeInferenceServer::FakeInferenceServer(FakeServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeInferenceServer::~FakeInferenceServer() = default;

// Ends serving but leaves the runtime record in place; remove_runtime_record deletes it
// separately.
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
  // The error code overload keeps a failed removal from throwing, and the result is dropped, so
  // calling this with no record on disk is harmless.
  std::error_code ec;
  std::filesystem::remove(impl_->runtime_record_path(), ec);
}

}  // namespace ai_service::testing
