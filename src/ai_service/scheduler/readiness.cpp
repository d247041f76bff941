/*
 * Blocks the caller until the inference servers of a frontend report a version. The server list is
 * built once, then passes of probes alternate with a fixed sleep. The wait ends in a normal
 * return, in a stop exception or in a timeout exception, and the last two can only follow a sleep.
 */
#include "ai_service/scheduler/readiness.h"

#include "ai_service/utils/server_utils/server_utils.h"
#include "ai_service_common/server_registry/server_type.h"

#include <algorithm>

namespace ai_service::scheduler {

using ai_service_common::config::ServiceFrontend;
using ai_service_common::server_registry::ServerType;

InferenceServerWaitTimeout::InferenceServerWaitTimeout(int timeout_seconds)
    : std::runtime_error("Wait all inference server ready timeout after " + std::to_string(timeout_seconds) +
                         " seconds.") {}

std::vector<std::string> servers_to_wait_for(ServiceFrontend frontend) {
  std::vector<std::string> servers = ServerType::get_supported_inference_services(frontend);
  if (frontend == ServiceFrontend::QUORVA) {
    std::erase(servers, std::string(ServerType::FACE_RECOGNITION_SERVER));
  }
  return servers;
}

namespace {

// Asks the servers in order; false at the first one that is not ready.
bool all_servers_ready(const std::vector<std::string>& servers, ai_service_common::utils::Clock& clock,
                       ai_service_common::utils::Logger& logger) {
  const socket_request_wrapper::ClientEnvironment environment{&clock, &logger};
  for (const auto& server : servers) {
    try {
      // An exception from the probe counts as not ready, so it leads to another pass instead of
      // ending the wait.
      if (utils::server_utils::check_server_ready(server, environment).version.empty()) return false;
    } catch (...) {
      logger.exception("Server {} not ready. wait for {} seconds.", server, READINESS_WAIT_STEP_SECONDS);
      return false;
    }
  }
  return true;
}

}  // namespace

void wait_all_inference_server_ready(const ReadinessWait& wait, ai_service_common::utils::Clock& clock,
                                     ai_service_common::utils::Logger& logger) {
  if (!wait.enabled) {
    logger.info("Skip waiting for inference server ready.");
    return;
  }
  const std::vector<std::string> servers = servers_to_wait_for(wait.frontend);
  int waited = 0;
  while (true) {
    if (all_servers_ready(servers, clock, logger)) return;
    clock.sleep(READINESS_WAIT_STEP_SECONDS);
    // Asked before the bound is tested, so a stop wins when both apply after the same sleep.
    if (wait.stop_requested && wait.stop_requested()) throw ReadinessWaitStopped();
    waited += READINESS_WAIT_STEP_SECONDS;
    // Only the sleep steps are counted, not the time the probes take. With a timeout of 600, the
    // 60th sleep gives 600 and allows one more pass; the 61st gives 610 and throws.
    if (wait.timeout > 0 && waited > wait.timeout) throw InferenceServerWaitTimeout(wait.timeout);
  }
}

}  // namespace ai_service::scheduler
