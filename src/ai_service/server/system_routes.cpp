#include "ai_service/server/ai_service_server.h"

namespace ai_service::server {

void AiServiceServer::init_system_info_routes() {}

void AiServiceServer::init_memory_usage_routes() {}

}  // namespace ai_service::server
