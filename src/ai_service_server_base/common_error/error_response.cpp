/*
 * Wraps a message in the common error envelope and pairs it with an HTTP status.
 */
#include "ai_service_server_base/common_error/error_response.h"

#include "ai_service_common/models/response/app_response.h"

namespace ai_service_server_base::common_error {

using ai_service_common::models::response::AppResponse;
using ai_service_common::models::response::ErrorCode;
using ai_service_common::models::response::JsonResponse;

JsonResponse get_error_response(const std::string& msg, int status_code) {
  // The caller's status goes into the reply alone; the error code in the body is COMMON_ERROR
  // whatever the status.
  return JsonResponse{status_code,
                      ai_service_common::record::to_json(AppResponse::get_error_response(msg, ErrorCode::COMMON_ERROR))};
}

}  // namespace ai_service_server_base::common_error
