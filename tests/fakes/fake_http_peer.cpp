#include "tests/fakes/fake_http_peer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace ai_service::testing {
namespace {

// Method, path, and the text the body must contain (empty: any body).
using RouteKey = std::tuple<std::string, std::string, std::string>;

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

std::unique_ptr<httplib::Server> make_server(const FakePeerOptions& options) {
  if (options.tls == nullptr) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(options.tls->certificate.get(), options.tls->key.get());
  if (!server->is_valid()) throw std::runtime_error("fake peer: the TLS credentials do not load");
  return server;
}

}  // namespace

void send_fake_reply(httplib::Response& res, const FakeReply& reply) {
  res.status = reply.status;
  if (reply.close_connection) {
    // The head goes out with the declared length; the provider then refuses to produce the
    // body, and the server closes the connection.
    res.set_content_provider(reply.body.size() + 1, reply.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

class FakeHttpPeer::Impl {
 public:
  Impl(FakePeerOptions options, Responder responder, ControlHandler control)
      : options_(std::move(options)),
        responder_(std::move(responder)),
        control_(std::move(control)),
        server_((initialise_http_parser_statics(), make_server(options_))) {
    // One request per connection: no idle keep-alive connection can hold up stop(), and a
    // restarted fake is reached on a fresh connection as a restarted peer would be.
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    bind();
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      listen_ended_ = true;
    });
    while (!server_->is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_->is_running()) {
      thread_.join();
      throw std::runtime_error("fake peer could not listen");
    }
  }

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    if (options_.socket_path) {
      std::error_code ec;
      std::filesystem::remove(*options_.socket_path, ec);
    }
  }

  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies,
              const std::string& body_contains) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[{method, path, body_contains}];
    for (auto& reply : replies) queue.push_back(std::move(reply));
  }

  void set_default(const std::string& method, const std::string& path, FakeReply reply,
                   const std::string& body_contains) {
    std::lock_guard lock(mutex_);
    defaults_.insert_or_assign(RouteKey{method, path, body_contains}, std::move(reply));
  }

  void reset_script() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    defaults_.clear();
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
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return log_.size() >= count; });
  }

  int port() const { return port_; }
  const FakePeerOptions& options() const { return options_; }

 private:
  void bind() {
    // httplib's default socket options add SO_REUSEPORT, with which a second listener on a
    // fixed port (another test's fake, a program left running) would silently share this
    // fake's connections. Without it a taken port fails the bind loudly.
    server_->set_socket_options([](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (options_.socket_path) {
      const auto path = std::filesystem::absolute(*options_.socket_path);
      options_.socket_path = path;
      std::filesystem::create_directories(path.parent_path());
      std::error_code ec;
      std::filesystem::remove(path, ec);
      server_->set_address_family(AF_UNIX);
      if (!server_->bind_to_port(path.string(), 80)) throw std::runtime_error("fake peer cannot bind " + path.string());
      return;
    }
    port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                               : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ < 0) {
      throw std::runtime_error("fake peer cannot bind " + options_.host + ":" + std::to_string(options_.port));
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path, req.body, req.target, req.get_header_value("Content-Type")};
    if (control_) {
      if (auto reply = control_(recorded)) {
        send_fake_reply(res, *reply);
        return;
      }
    }
    std::optional<FakeReply> chosen;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(recorded);
      if (options_.request_log_file) {
        std::ofstream out(*options_.request_log_file, std::ios::app);
        out << ai_service_common::record::dump_compact(recorded.to_json()) << '\n';
      }
      chosen = scripted_reply(req);
    }
    changed_.notify_all();
    if (!chosen) chosen = responder_ ? responder_(recorded) : FakeReply::json({{"detail", "Not Found"}}, 404);
    if (chosen->delay_seconds > 0) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::duration<double>(chosen->delay_seconds), [&] { return stopping_; });
    }
    send_fake_reply(res, *chosen);
  }

  // The scripted reply to `req`, taken from the first of its routes that has one: the routes
  // whose body text `req`'s body contains (in text order), then the route for any body.
  // Caller holds mutex_.
  std::optional<FakeReply> scripted_reply(const httplib::Request& req) {
    std::set<RouteKey> by_body;
    const auto collect = [&](const RouteKey& key) {
      const auto& [method, path, body_contains] = key;
      if (method == req.method && path == req.path && !body_contains.empty() &&
          req.body.find(body_contains) != std::string::npos) {
        by_body.insert(key);
      }
    };
    for (const auto& entry : queued_) collect(entry.first);
    for (const auto& entry : defaults_) collect(entry.first);
    std::vector<RouteKey> routes(by_body.begin(), by_body.end());
    routes.emplace_back(req.method, req.path, "");
    for (const auto& route : routes) {
      if (auto queued = queued_.find(route); queued != queued_.end() && !queued->second.empty()) {
        FakeReply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
      }
      if (auto fallback = defaults_.find(route); fallback != defaults_.end()) return fallback->second;
    }
    return std::nullopt;
  }

  FakePeerOptions options_;
  const Responder responder_;
  const ControlHandler control_;
  std::unique_ptr<httplib::Server> server_;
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

FakeHttpPeer::FakeHttpPeer(FakePeerOptions options, Responder responder, ControlHandler control)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(responder), std::move(control))) {}
FakeHttpPeer::~FakeHttpPeer() = default;
void FakeHttpPeer::stop() { impl_->stop(); }
void FakeHttpPeer::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies,
                          const std::string& body_contains) {
  impl_->script(method, path, std::move(replies), body_contains);
}
void FakeHttpPeer::set_default(const std::string& method, const std::string& path, FakeReply reply,
                               const std::string& body_contains) {
  impl_->set_default(method, path, std::move(reply), body_contains);
}
void FakeHttpPeer::reset_script() { impl_->reset_script(); }
std::vector<RecordedRequest> FakeHttpPeer::requests() const { return impl_->requests(); }
std::vector<RecordedRequest> FakeHttpPeer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : impl_->requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}
void FakeHttpPeer::clear_requests() { impl_->clear_requests(); }
bool FakeHttpPeer::wait_for_requests(std::size_t count, double timeout_seconds) const {
  return impl_->wait_for_requests(count, timeout_seconds);
}
int FakeHttpPeer::port() const { return impl_->port(); }
const FakePeerOptions& FakeHttpPeer::options() const { return impl_->options(); }

}  // namespace ai_service::testing
