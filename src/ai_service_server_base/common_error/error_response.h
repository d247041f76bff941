// The common error reply for a failure that is not a ServiceError: the envelope with status
// "error", the given message and COMMON_ERROR (1000), under the given HTTP status.
//
// Thread safety: pure function. Builds the reply only; logs nothing.
#pragma once

#include "ai_service_common/models/response/json_response.h"

#include <string>

namespace ai_service_server_base::common_error {

ai_service_common::models::response::JsonResponse get_error_response(const std::string& msg, int status_code);

}  // namespace ai_service_server_base::common_error
