#include "ai_service/server/ai_service_server.h"

namespace ai_service::server {

void AiServiceServer::init_post_ondrel_file_indexing_routes() {}

}  // namespace ai_service::server
