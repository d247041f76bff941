#include "ai_service/server/ai_service_server.h"

namespace ai_service::server {

void AiServiceServer::init_task_config_routes() {}

void AiServiceServer::send_ocr_language_config(const std::vector<std::string>&) {}

}  // namespace ai_service::server
