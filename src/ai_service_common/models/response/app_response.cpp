/*
 * Builds plain reply envelopes; the resource factories fix only the error code and pass through
 * the general error factory.
 */
#include "ai_service_common/models/response/app_response.h"

#include <utility>

namespace ai_service_common::models::response {

AppResponse AppResponse::get_success_response(std::string message) {
  // The values are matched to members by position, so reordering the fields of AppResponse affects
  // this line and the error factory.
  return AppResponse{StatusEnum::SUCCESS, std::move(message), ErrorCode::SUCCESS};
}

AppResponse AppResponse::get_error_response(std::string message, ErrorCode error_code) {
  return AppResponse{StatusEnum::ERROR, std::move(message), error_code};
}

AppResponse AppResponse::get_error_acquiring_resource_response(std::string message) {
  return get_error_response(std::move(message), ErrorCode::ACQUIRE_RESOURCE_ERROR);
}

AppResponse AppResponse::get_error_releasing_resource_response(std::string message) {
  return get_error_response(std::move(message), ErrorCode::RELEASE_RESOURCE_ERROR);
}

}  // namespace ai_service_common::models::response
