#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/url_encoding.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::socket_request_wrapper {
namespace {

using ai_service_common::exceptions::ServiceError;
using ai_service_common::models::response::AppResponse;
using ai_service_common::record::dump_compact;
using ai_service_common::record::parse_json;
using ai_service_common::utils::escape_slashes;

constexpr std::string_view kNotRunning = "Server is not running or config path is not correct:";

httplib::Request build_request(std::string_view method, std::string_view endpoint, const RequestOptions& options) {
  httplib::Request request;
  request.method = std::string(method);
  request.path = std::string(endpoint);
  for (const auto& [name, value] : options.headers) request.headers.emplace(name, value);
  if (options.json) {
    request.body = dump_compact(*options.json);
    if (!request.has_header("Content-Type")) request.set_header("Content-Type", "application/json");
  } else if (!options.form.empty()) {
    request.body = ai_service_common::utils::form_encode(options.form);
    if (!request.has_header("Content-Type")) {
      request.set_header("Content-Type", "application/x-www-form-urlencoded");
    }
  }
  return request;
}

// The envelope of an error reply, when its body is one.
std::optional<AppResponse> envelope_of(const std::string& body) {
  try {
    return ai_service_common::record::from_json<AppResponse>(parse_json(body));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Where one attempt goes: its URL, and the address its connection is made for.
struct SocketRequestsWrapper::Target {
  std::string url;
  bool unix_socket = false;
  std::string host_or_path;
  std::int64_t port = 0;  // as the record gives it; an attempt checks its range

  // A TCP port a connection can be made to; the record is outside input and may hold any
  // integer, which the HTTP client would cut to int.
  bool port_usable() const { return unix_socket || (port >= 1 && port <= 65535); }

  std::string address() const { return unix_socket ? host_or_path : fmt::format("{}:{}", host_or_path, port); }
};

// The HTTP clients of one address, each keeping its connection open between requests. A
// client serves one request at a time, so a request takes an idle one (or makes one) and
// gives it back afterwards: concurrent calls run side by side, and sequential calls reuse one
// connection.
class SocketRequestsWrapper::Channel {
 public:
  explicit Channel(Target target) : target_(std::move(target)), address_(target_.address()) {}

  const std::string& address() const { return address_; }

  httplib::Result send(httplib::Request request, int timeout) {
    // The Host of the "http+unix://" URL: the socket path with its slashes escaped.
    if (target_.unix_socket && !request.has_header("Host")) {
      request.set_header("Host", escape_slashes(target_.host_or_path));
    }
    auto client = take();
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    auto result = client->send(request);
    give_back(std::move(client));
    return result;
  }

 private:
  std::unique_ptr<httplib::Client> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto client = std::move(idle_.back());
        idle_.pop_back();
        return client;
      }
    }
    auto client =
        std::make_unique<httplib::Client>(target_.host_or_path, target_.unix_socket ? 80 : static_cast<int>(target_.port));
    if (target_.unix_socket) client->set_address_family(AF_UNIX);
    return client;
  }

  void give_back(std::unique_ptr<httplib::Client> client) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(client));
  }

  const Target target_;
  const std::string address_;
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<httplib::Client>> idle_;
};

SocketRequestsWrapper::SocketRequestsWrapper(std::shared_ptr<ServerRuntimeConfig> config,
                                             ClientEnvironment environment)
    : config_(std::move(config)), environment_(environment) {}

SocketRequestsWrapper::SocketRequestsWrapper(const std::string& server_type, ClientEnvironment environment)
    : SocketRequestsWrapper(std::make_shared<ServerRuntimeConfig>(server_type), environment) {}

SocketRequestsWrapper::~SocketRequestsWrapper() = default;

void SocketRequestsWrapper::reload_config() {
  std::lock_guard lock(mutex_);
  if (!config_->is_existed()) return;
  config_->load();
  channel_.reset();
}

bool SocketRequestsWrapper::is_ip_socket() const {
  std::lock_guard lock(mutex_);
  return config_->is_ip_socket();
}

std::string SocketRequestsWrapper::validate_and_get_url(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  return target_of(endpoint).url;
}

SocketRequestsWrapper::Target SocketRequestsWrapper::target_of(std::string_view endpoint) const {
  Target target;
  if (config_->is_ip_socket()) {
    const auto ip_config = config_->ip_config();
    if (!ip_config) throw std::invalid_argument("Host is not set");
    target.host_or_path = ip_config->host;
    target.port = ip_config->port;
    target.url = fmt::format("http://{}:{}{}", ip_config->host, ip_config->port, endpoint);
    return target;
  }
  const auto domain_config = config_->domain_config();
  if (!domain_config) throw std::invalid_argument("Socket path is not set");
  target.unix_socket = true;
  target.host_or_path = domain_config->socket_path;
  target.url = fmt::format("http+unix://{}{}", escape_slashes(domain_config->socket_path), endpoint);
  return target;
}

Json SocketRequestsWrapper::attempt(std::string_view method, std::string_view endpoint,
                                    const RequestOptions& options, int timeout) {
  Target target;
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mutex_);
    if (!config_->is_existed()) {
      throw std::runtime_error(fmt::format("{}{}", kNotRunning, config_->config_path().string()));
    }
    target = target_of(endpoint);
    // Nothing can listen there: the attempt fails as for a server that does not answer.
    if (!target.port_usable()) {
      throw HttpConnectionError(std::string(method), target.url,
                                fmt::format("Connection: port {} is outside 1..65535", target.port));
    }
    if (channel_ == nullptr || channel_->address() != target.address()) {
      channel_ = std::make_shared<Channel>(target);
    }
    channel = channel_;
  }
  auto result = channel->send(build_request(method, endpoint, options), timeout);
  if (!result) throw HttpConnectionError(std::string(method), target.url, httplib::to_string(result.error()));
  const httplib::Response& reply = *result;
  if (reply.status >= 400) {
    if (auto envelope = envelope_of(reply.body)) {
      throw ServiceError(envelope->message, envelope->error_code, reply.status);
    }
    throw HttpStatusError(reply.status, target.url, reply.body);
  }
  return parse_json(reply.body);
}

void SocketRequestsWrapper::after_failed_attempt(const SocketRequestConfig& config, std::string_view method,
                                                 std::string_view endpoint) {
  // A record that cannot be read ends the call here, with that error.
  reload_config();
  auto& logger = environment_.get_logger();
  logger.debug("Retrying socket request: {} {}", method, endpoint);
  if (!config.on_failure) return;
  try {
    config.on_failure();
  } catch (const std::exception& e) {
    logger.exception("Error executing on_failure callback: {}", e.what());
  } catch (...) {
    logger.exception("Error executing on_failure callback: {}", "unknown error");
  }
}

Json SocketRequestsWrapper::request(std::string_view method, std::string_view endpoint,
                                    const RequestOptions& options, const SocketRequestConfig& config) {
  const int attempts = std::max(1, config.retry_attempts);
  for (int attempt_number = 1;; ++attempt_number) {
    try {
      return attempt(method, endpoint, options, config.timeout);
    } catch (...) {
      after_failed_attempt(config, method, endpoint);
      if (attempt_number >= attempts) throw;
    }
    // The hook may have restarted the server, which then published a new record: read it
    // now, so that the next attempt goes to the server as it is after the hook.
    if (config.on_failure) reload_config();
    environment_.get_clock().sleep(config.retry_wait_seconds);
  }
}

Json SocketRequestsWrapper::get(std::string_view endpoint, const RequestOptions& options,
                                const SocketRequestConfig& config) {
  return request("GET", endpoint, options, config);
}

Json SocketRequestsWrapper::post(std::string_view endpoint, const RequestOptions& options,
                                 const SocketRequestConfig& config) {
  return request("POST", endpoint, options, config);
}

Json SocketRequestsWrapper::put(std::string_view endpoint, const RequestOptions& options,
                                const SocketRequestConfig& config) {
  return request("PUT", endpoint, options, config);
}

Json SocketRequestsWrapper::delete_(std::string_view endpoint, const RequestOptions& options,
                                    const SocketRequestConfig& config) {
  return request("DELETE", endpoint, options, config);
}

}  // namespace ai_service::socket_request_wrapper
