// The settings of one call to an inference server: time-out of each attempt, the attempts in
// all, the wait between them and a hook run after each failed attempt; plus the request
// options (body, form fields, headers) and where a client waits and logs.
//
// Thread safety: plain values; a hook is run on the thread that makes the call.
#pragma once

#include "ai_service_common/record/json.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/logger.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::socket_request_wrapper {

using Json = ai_service_common::record::Json;

inline constexpr int DEFAULT_TIMEOUT = 180;            // seconds allowed for one attempt
inline constexpr int DEFAULT_RETRY_ATTEMPTS = 10;      // attempts in all, the first included
inline constexpr int DEFAULT_RETRY_WAIT_SECONDS = 1;   // between a failed attempt and the next

struct SocketRequestConfig {
  int timeout = DEFAULT_TIMEOUT;
  int retry_wait_seconds = DEFAULT_RETRY_WAIT_SECONDS;
  // The most attempts of one call; 0 or 1 mean a single attempt.
  int retry_attempts = DEFAULT_RETRY_ATTEMPTS;
  // Run after each failed attempt, the last one included; empty for none. An error it
  // raises is logged and does not end the call.
  std::function<void()> on_failure;
};

// The one shared default: 180 s, 10 attempts 1 s apart, no hook.
const SocketRequestConfig& default_request_config();

// What a request carries besides its method and endpoint.
struct RequestOptions {
  RequestOptions() = default;
  // A JSON body, the common case: `post("/embeddings", to_json(request))`.
  RequestOptions(Json body) : json(std::move(body)) {}  // NOLINT: implicit on purpose

  std::optional<Json> json;  // sent compact as application/json
  // Sent form-encoded when there is no JSON body.
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Where a client waits between attempts and where it logs. Unset members mean the process's
// own: the system clock and the service's main log (looked up when first needed, so a client
// that never logs opens no log file).
struct ClientEnvironment {
  ai_service_common::utils::Clock* clock = nullptr;
  ai_service_common::utils::Logger* logger = nullptr;

  ai_service_common::utils::Clock& get_clock() const;
  ai_service_common::utils::Logger& get_logger() const;
};

}  // namespace ai_service::socket_request_wrapper
