// GET "/system-info" (where the service keeps its logs, statistics, task records, progress
// records and queue) and POST "/memory-usage" (the memory that the enabled inference
// services of a task configuration need). Both only read.
#include "ai_service/server/ai_service_server.h"

#include "ai_service/models/request.h"
#include "ai_service/models/response_builders.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_server_base/server/http_application.h"

#include <exception>
#include <string>

namespace ai_service::server {

namespace {

using ai_service_server_base::server::Body;
using ai_service_server_base::server::HttpMethod;
using ai_service_server_base::server::json_reply;

}  // namespace

void AiServiceServer::init_system_info_routes() {
  app().add_route(HttpMethod::kGet, "/system-info", [this] {
    // Every error, a ServiceError included, is a 500 common error with the error's own text.
    try {
      const auto& settings = ai_service_common::config::get_service_settings();
      return json_reply(200, models::build_system_info(settings.service_system_dir, settings.log_dir,
                                                       settings.task_statistics_dir, settings.service_root_dir));
    } catch (const std::exception& error) {
      return unexpected_error_reply(std::string("Failed to get system information: ") + error.what(), error.what());
    }
  });
}

void AiServiceServer::init_memory_usage_routes() {
  app().add_route(HttpMethod::kPost, "/memory-usage", [this](Body<models::TaskConfigRequest> request) {
    try {
      return json_reply(200, models::build_memory_usage(*request));
    } catch (const std::exception& error) {
      const std::string message = std::string("Failed to get memory usage: ") + error.what();
      return unexpected_error_reply(message, message);
    }
  });
}

}  // namespace ai_service::server
