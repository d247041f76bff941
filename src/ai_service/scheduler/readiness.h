// The scheduler's start-up wait for the inference servers its frontend needs: every server
// is asked for its version, in catalogue order, every 10 seconds until all of them answer
// with one, within a bound.
//
//   wait_all_inference_server_ready({.frontend = ServiceFrontend::TESSEL}, clock, log);
//
// Thread safety: stateless; call from one thread (the scheduler thread). The probe requests
// are made through check_server_ready (server_utils.h).
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/config/service_frontend.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/logger.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::scheduler {

inline constexpr int READINESS_WAIT_STEP_SECONDS = 10;
inline constexpr int READINESS_TIMEOUT_SECONDS = 600;

// The wait gave up: "Wait all inference server ready timeout after <timeout> seconds.".
class InferenceServerWaitTimeout : public std::runtime_error {
 public:
  explicit InferenceServerWaitTimeout(int timeout_seconds);
};

struct ReadinessWait {
  ai_service_common::config::ServiceFrontend frontend = ai_service_common::config::ServiceFrontend::QUORVA;
  // The setting wait_inference_server_ready: false skips the wait altogether.
  bool enabled = true;
  // Seconds of sleeping after which the wait gives up; 0 or less waits without limit.
  int timeout = READINESS_TIMEOUT_SECONDS;
  // Asked after every sleep; true ends the wait with ReadinessWaitStopped. Unset: never.
  std::function<bool()> stop_requested;
};

// The wait ended because its stop_requested said so.
class ReadinessWaitStopped : public std::runtime_error {
 public:
  ReadinessWaitStopped() : std::runtime_error("The wait for the inference servers was stopped.") {}
};

// The servers waited for under `frontend`, in the order they are asked: the frontend's
// inference servers in catalogue order, without the face-recognition server under QUORVA.
std::vector<std::string> servers_to_wait_for(ai_service_common::config::ServiceFrontend frontend);

// Returns once every server of servers_to_wait_for answers GET "/version" with a non-empty
// version (at once for an empty list, or when the wait is disabled: "Skip waiting for
// inference server ready." is logged). Each pass asks the servers in order and stops at the
// first one that is not ready; a failed request is logged at ERROR with its trace ("Server
// <name> not ready. wait for 10 seconds."), an empty version silently. Between passes it
// sleeps 10 s on `clock`; once the sleeps add up to more than the timeout it throws
// InferenceServerWaitTimeout (with the default bound: after 61 checks and 610 s).
// `clock` also paces the probe's own retries.
void wait_all_inference_server_ready(const ReadinessWait& wait, ai_service_common::utils::Clock& clock,
                                     ai_service_common::utils::Logger& logger);

}  // namespace ai_service::scheduler
