/*
 * Probes an inference server by requesting "/version" through a client built for that one call and
 * decoding the answer.
 */
#include "ai_service/utils/server_utils/server_utils.h"

#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"
#include "ai_service_common/record/record.h"

#include <memory>

namespace ai_service::utils::server_utils {

using ai_service_common::models::response::AppVersionResponse;
using socket_request_wrapper::SocketRequestsWrapper;

AppVersionResponse check_server_ready(const std::string& server_type,
                                      socket_request_wrapper::ClientEnvironment environment) {
  SocketRequestsWrapper client(server_type, environment);
  // Decoding runs after get has returned, outside the client's retry loop, so a malformed reply
  // fails at once.
  return ai_service_common::record::from_json<AppVersionResponse>(client.get("/version"));
}

}  // namespace ai_service::utils::server_utils
