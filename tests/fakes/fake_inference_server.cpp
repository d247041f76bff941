#include "tests/fakes/fake_inference_server.h"

#include "ai_service_common/record/json.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace ai_service::testing {
namespace {

using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::MalformedJsonError;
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

void send(httplib::Response& res, const FakeReply& reply) {
  res.status = reply.status;
  if (reply.close_connection) {
    // The head goes out with the declared length; the provider then refuses to produce the
    // body, and the server closes the connection.
    res.set_content_provider(
        reply.body.size() + 1, reply.content_type,
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

// The HTTP library keeps the tables of its request parser in function-local statics inside
// its shared library, which ThreadSanitizer does not instrument: it cannot see the guard that
// publishes them, and reports the first two requests that two server threads parse at once
// as a race. Once per process, one request is parsed on a server thread that is then
// joined, which publishes those tables in a way ThreadSanitizer follows.
void initialise_http_parser_statics() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return;
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client("127.0.0.1", port).Get("/");
    server.stop();
    listener.join();
  });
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
      : options_(std::move(options)),
        behaviour_{options_.name, options_.version, options_.embedding_dimension, options_.chunk_tokens} {
    initialise_http_parser_statics();
    if (options_.socket_path) options_.socket_path = std::filesystem::absolute(*options_.socket_path);
    // One request per connection: no idle keep-alive connection can hold up stop(), and a
    // restarted fake is reached on a fresh connection as a restarted server would be.
    server_.set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    bind();
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      listen_ended_ = true;
    });
    while (!server_.is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_.is_running()) {
      thread_.join();
      throw std::runtime_error("fake inference server " + options_.name + " could not listen");
    }
    if (options_.publish) publish_runtime_record();
  }

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
    if (options_.socket_path) {
      std::error_code ec;
      std::filesystem::remove(*options_.socket_path, ec);
    }
  }

  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[{method, path}];
    for (auto& reply : replies) queue.push_back(std::move(reply));
  }

  void set_default(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lock(mutex_);
    defaults_.insert_or_assign(RouteKey{method, path}, std::move(reply));
  }

  void reset_script() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    defaults_.clear();
  }

  void apply_script(const Json& control) {
    std::vector<ScriptEntry> entries;
    if (control.is_array()) {
      for (const auto& entry : control) entries.push_back(read_script_entry(entry));
    } else {
      entries.push_back(read_script_entry(control));
    }
    for (auto& entry : entries) {
      script(entry.route.first, entry.route.second, std::move(entry.replies));
      if (entry.fallback) set_default(entry.route.first, entry.route.second, std::move(*entry.fallback));
    }
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  void clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  bool wait_for_requests(std::size_t count, double timeout_seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                             [&] { return log_.size() >= count; });
  }

  const FakeServerOptions& options() const { return options_; }
  int port() const { return port_; }

  std::filesystem::path runtime_record_path() const {
    return options_.root / "runtime" / (options_.name + "-runtime.json");
  }

  Json runtime_record() const {
    return fake_runtime_record(options_.socket_path, options_.host, port_,
                               options_.pid ? *options_.pid : static_cast<std::int64_t>(::getpid()),
                               options_.version);
  }

  void publish_runtime_record() const { write_runtime_record(options_.root, options_.name, runtime_record()); }

 private:
  void bind() {
    if (options_.socket_path) {
      const auto& path = *options_.socket_path;
      std::filesystem::create_directories(path.parent_path());
      std::error_code ec;
      std::filesystem::remove(path, ec);  // a stale socket of an earlier run
      server_.set_address_family(AF_UNIX);
      if (!server_.bind_to_port(path.string(), 80)) {
        throw std::runtime_error("fake inference server cannot bind " + path.string());
      }
      return;
    }
    port_ = options_.port == 0 ? server_.bind_to_any_port(options_.host)
                               : (server_.bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ < 0) {
      throw std::runtime_error("fake inference server cannot bind " + options_.host + ":" +
                               std::to_string(options_.port));
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with(kControlPrefix)) {
      handle_control(req, res);
      return;
    }
    FakeReply reply = record_and_choose(req);
    if (reply.delay_seconds > 0) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds), [&] { return stopping_; });
    }
    send(res, reply);
  }

  FakeReply record_and_choose(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.path, req.body};
    std::optional<FakeReply> chosen;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(recorded);
      if (options_.request_log_file) {
        std::ofstream out(*options_.request_log_file, std::ios::app);
        out << dump_compact(recorded.to_json()) << '\n';
      }
      const RouteKey route{req.method, req.path};
      if (auto queued = queued_.find(route); queued != queued_.end() && !queued->second.empty()) {
        chosen = std::move(queued->second.front());
        queued->second.pop_front();
      } else if (auto fallback = defaults_.find(route); fallback != defaults_.end()) {
        chosen = fallback->second;
      }
    }
    changed_.notify_all();
    if (chosen) return *chosen;
    return builtin_inference_reply(behaviour_, req.method, req.path, req.body);
  }

  void handle_control(const httplib::Request& req, httplib::Response& res) {
    const std::string route = req.path.substr(kControlPrefix.size());
    try {
      if (req.method == "POST" && route == "script") {
        apply_script(parse_json(req.body));
      } else if (req.method == "POST" && route == "reset") {
        reset_script();
      } else if (req.method == "GET" && route == "requests") {
        Json all = Json::array();
        for (const auto& request : requests()) all.push_back(request.to_json());
        res.set_content(dump_compact(all), "application/json");
        return;
      } else if (req.method == "DELETE" && route == "requests") {
        clear_requests();
      } else {
        send(res, FakeReply::json({{"error", "no such control route"}}, 404));
        return;
      }
    } catch (const std::exception& e) {
      send(res, FakeReply::json({{"error", e.what()}}, 400));
      return;
    }
    send(res, FakeReply::json({{"ok", true}}));
  }

  FakeServerOptions options_;
  const FakeInferenceBehaviour behaviour_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_ = false;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<RouteKey, std::deque<FakeReply>> queued_;
  std::map<RouteKey, FakeReply> defaults_;
  std::vector<RecordedRequest> log_;
};

FakeInferenceServer::FakeInferenceServer(FakeServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeInferenceServer::~FakeInferenceServer() = default;

void FakeInferenceServer::stop() { impl_->stop(); }
void FakeInferenceServer::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  impl_->script(method, path, std::move(replies));
}
void FakeInferenceServer::set_default(const std::string& method, const std::string& path, FakeReply reply) {
  impl_->set_default(method, path, std::move(reply));
}
void FakeInferenceServer::reset_script() { impl_->reset_script(); }
void FakeInferenceServer::apply_script(const Json& control) { impl_->apply_script(control); }
std::vector<RecordedRequest> FakeInferenceServer::requests() const { return impl_->requests(); }
std::vector<RecordedRequest> FakeInferenceServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : impl_->requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}
void FakeInferenceServer::clear_requests() { impl_->clear_requests(); }
bool FakeInferenceServer::wait_for_requests(std::size_t count, double timeout_seconds) const {
  return impl_->wait_for_requests(count, timeout_seconds);
}
const FakeServerOptions& FakeInferenceServer::options() const { return impl_->options(); }
bool FakeInferenceServer::is_unix_socket() const { return impl_->options().socket_path.has_value(); }
int FakeInferenceServer::port() const { return impl_->port(); }
std::filesystem::path FakeInferenceServer::runtime_record_path() const { return impl_->runtime_record_path(); }
Json FakeInferenceServer::runtime_record() const { return impl_->runtime_record(); }
void FakeInferenceServer::publish_runtime_record() const { impl_->publish_runtime_record(); }
void FakeInferenceServer::remove_runtime_record() const {
  std::error_code ec;
  std::filesystem::remove(impl_->runtime_record_path(), ec);
}

}  // namespace ai_service::testing
