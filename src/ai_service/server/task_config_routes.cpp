// GET and POST "/task-config": read and change the task-enable configuration, and tell the
// OCR server the languages of a change that names some.
#include "ai_service/server/ai_service_server.h"

#include "ai_service/config/task_config.h"
#include "ai_service/models/request.h"
#include "ai_service/models/response_builders.h"
#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"
#include "ai_service/utils/language_mapping/language_mapping.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_server_base/server/http_application.h"

#include <exception>
#include <memory>
#include <string>

namespace ai_service::server {

namespace {

using ai_service_common::models::response::AppResponse;
using ai_service_common::record::Json;
using ai_service_server_base::server::Body;
using ai_service_server_base::server::HttpMethod;
using ai_service_server_base::server::json_reply;
using ai_service_server_base::server::RouteOptions;

}  // namespace

void AiServiceServer::init_task_config_routes() {
  app().add_route(HttpMethod::kGet, "/task-config", [this] {
    // Every error, a ServiceError included, is a 500 common error here.
    try {
      return json_reply(200, models::build_task_config_response(config::get_task_config()));
    } catch (const std::exception& error) {
      const std::string message = std::string("Failed to get task configuration: ") + error.what();
      return unexpected_error_reply(message, message);
    }
  });
  app().add_route(HttpMethod::kPost, "/task-config", [this](Body<models::TaskConfigRequest> request) {
    try {
      // One read-change-write under the configuration's process-wide lock, so two updates at
      // the same moment both land.
      config::update_task_config(models::make_task_config_update(*request));
      if (request->ocr && request->ocr->languages && !request->ocr->languages->empty()) {
        // The body's validation accepted only supported codes, so the conversion holds.
        send_ocr_language_config(utils::language_mapping::convert_to_ocr_languages(request->ocr->languages));
      }
      return json_reply(200, AppResponse::get_success_response("Task configuration updated successfully"));
    } catch (const std::exception& error) {
      const std::string message = std::string("Failed to update task configuration: ") + error.what();
      return unexpected_error_reply(message, message);
    }
  }, RouteOptions{.waits_on_peer = true});  // the OCR language push waits on the OCR server
}

void AiServiceServer::send_ocr_language_config(const std::vector<std::string>& ocr_languages) {
  const Json body{{"languages", ocr_languages}};
  const std::string listed = ai_service_common::record::dump_compact(body["languages"]);
  try {
    socket_request_wrapper::SocketRequestsWrapper client(
        std::string(ai_service_common::server_registry::ServerType::OCR_SERVER), inference_client_environment_);
    client.post("/language-config", body);
    logger().info("Successfully sent OCR language configuration to OCR server: {}", listed);
  } catch (const ai_service_common::exceptions::ServiceError& error) {
    logger().warning("Failed to send OCR language config to OCR server (ServiceError): {}", error.what());
  } catch (const std::exception& error) {
    logger().warning("Failed to send OCR language config to OCR server: {}", error.what());
  }
}

}  // namespace ai_service::server
