// The readiness probe of an inference server: GET "/version" through a new client on a
// fresh read of the server's runtime record, with the default request settings (180 s per
// attempt, 10 attempts 1 s apart, the record re-read between attempts).
//
// Thread safety: thread-safe; every call has its own record holder and client.
#pragma once

#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/models/response/app_response.h"

#include <string>

namespace ai_service::utils::server_utils {

// The server's version reply. Raises the client's last error when every attempt fails, the
// record's read error when its runtime file cannot be read, and a ValidationError when the
// reply is not a version reply (that last one is not retried). `environment` sets where the
// waits between attempts go and where the client logs.
ai_service_common::models::response::AppVersionResponse check_server_ready(
    const std::string& server_type, socket_request_wrapper::ClientEnvironment environment = {});

}  // namespace ai_service::utils::server_utils
