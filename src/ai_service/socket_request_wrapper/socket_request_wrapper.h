// The HTTP client of one inference server, over TCP or a Unix-domain socket, as the server's
// runtime record says. Every attempt takes the address from the record; a failed attempt
// re-reads the record, runs the caller's hook and is repeated after a fixed wait, up to the
// call's attempt limit; then the last attempt's error is raised unchanged.
//
// Errors of one attempt (all retried):
//   no runtime file          std::runtime_error "Server is not running or config path is not
//                            correct:" + the record's path
//   record without address   std::invalid_argument "Host is not set" / "Socket path is not set"
//   no complete reply        HttpConnectionError
//   status >= 400, envelope  ServiceError (the envelope's message and error_code, the status)
//   status >= 400, other     HttpStatusError
//   status < 400, not JSON   ai_service_common::record::MalformedJsonError
// A reply below 400 is returned decoded whatever it says, an "error" envelope included.
//
//   SocketRequestsWrapper client("ocr-server");
//   Json reply = client.post("/task", to_json(request), task_config);
//
// Thread safety: thread-safe. Calls from several threads share the record; each call in
// flight has a connection of its own, and an idle one is reused by the next call. A reload
// swaps the connections under a lock; a call already under way finishes on the old one. The
// caller's hook runs on the calling thread, without locks held.
// Lifetime: the wrapper shares the runtime-record holder with its caller and reloads it in
// place, so every holder of that object sees a reload.
#pragma once

#include "ai_service/socket_request_wrapper/http_errors.h"
#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/server_registry/server_config.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ai_service::socket_request_wrapper {

using ai_service_common::server_registry::ServerRuntimeConfig;

class SocketRequestsWrapper {
 public:
  explicit SocketRequestsWrapper(std::shared_ptr<ServerRuntimeConfig> config, ClientEnvironment environment = {});
  // A client over a runtime-record holder of its own for `server_type` (read now).
  explicit SocketRequestsWrapper(const std::string& server_type, ClientEnvironment environment = {});
  ~SocketRequestsWrapper();
  SocketRequestsWrapper(const SocketRequestsWrapper&) = delete;
  SocketRequestsWrapper& operator=(const SocketRequestsWrapper&) = delete;

  // When the runtime file exists: re-reads it into the record and starts over with fresh
  // connections; otherwise nothing changes. Errors of reading the file pass on.
  void reload_config();

  bool is_ip_socket() const;

  // The URL of `endpoint` on the record as it is now: "http://host:port/endpoint", or
  // "http+unix://" + the socket path with every "/" written "%2F" + endpoint.
  // Throws std::invalid_argument "Host is not set" / "Socket path is not set".
  std::string validate_and_get_url(std::string_view endpoint) const;

  // One call with retries; returns the decoded JSON body of the reply.
  Json request(std::string_view method, std::string_view endpoint, const RequestOptions& options = {},
               const SocketRequestConfig& config = default_request_config());
  Json get(std::string_view endpoint, const RequestOptions& options = {},
           const SocketRequestConfig& config = default_request_config());
  Json post(std::string_view endpoint, const RequestOptions& options = {},
            const SocketRequestConfig& config = default_request_config());
  Json put(std::string_view endpoint, const RequestOptions& options = {},
           const SocketRequestConfig& config = default_request_config());
  Json delete_(std::string_view endpoint, const RequestOptions& options = {},
               const SocketRequestConfig& config = default_request_config());

 private:
  class Channel;
  struct Target;

  Json attempt(std::string_view method, std::string_view endpoint, const RequestOptions& options, int timeout);
  void after_failed_attempt(const SocketRequestConfig& config, std::string_view method, std::string_view endpoint);
  Target target_of(std::string_view endpoint) const;  // requires mutex_

  const std::shared_ptr<ServerRuntimeConfig> config_;
  const ClientEnvironment environment_;
  mutable std::mutex mutex_;          // guards the record and channel_
  std::shared_ptr<Channel> channel_;  // the connections of the current address; null until needed
};

}  // namespace ai_service::socket_request_wrapper
