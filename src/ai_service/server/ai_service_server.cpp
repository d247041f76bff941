/*
 * Builds the service's HTTP server and turns errors caught in its handlers into replies.
 * Construction makes the embedding context first, then registers the routes, then reads the task
 * configuration.
 */
#include "ai_service/server/ai_service_server.h"

#include "ai_service/config/settings.h"
#include "ai_service/config/task_config.h"
#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_server_base/common_error/error_response.h"

namespace ai_service::server {

using ai_service_common::models::response::JsonResponse;

AiServiceServer::AiServiceServer(socket_request_wrapper::ClientEnvironment environment)
    : AiServiceApp(std::string(ai_service_common::server_registry::ServerType::AI_SERVER),
                   config::get_common_settings()->server_name, config::get_common_settings()->server_version),
      inference_client_environment_(environment),
      embedding_manager_(environment) {
  // Runs in this constructor's body because a virtual call made while the base is under
  // construction would not reach this class's init_custom_routes().
  init_routes();
  config::get_task_config();
}

void AiServiceServer::init_custom_routes() {
  init_get_file_task_type_mapping();
  init_get_file_indexing_routes();
  init_post_file_indexing_routes();
  init_get_file_indexing_by_uuid_routes();
  init_delete_file_indexing_routes();
  init_delete_all_indexing_routes();
  init_post_translate_routes();
  init_post_detect_language_routes();
  init_post_embeddings_routes();
  init_embedding_resources();
  init_health_route();
  // This POST can follow the "/file-indexing/{file_id:path}" routes, which would match its path
  // too, because those are registered for GET and DELETE only.
  init_post_ondrel_file_indexing_routes();
  init_system_info_routes();
  init_task_config_routes();
  init_memory_usage_routes();
}

JsonResponse AiServiceServer::service_error_reply(const ai_service_common::exceptions::ServiceError& error,
                                                  const std::string& log_text, bool always_log) {
  // By default a 404 leaves no log entry while a 501 does. The text is passed as an argument, so
  // braces in it are not read as placeholders.
  if (always_log || error.is_server_error()) logger().exception("{}", log_text);
  return ai_service_common::exceptions::get_json_response(error);
}

JsonResponse AiServiceServer::unexpected_error_reply(const std::string& log_text, const std::string& message) {
  logger().exception("{}", log_text);
  return ai_service_server_base::common_error::get_error_response(message, 500);
}

}  // namespace ai_service::server
