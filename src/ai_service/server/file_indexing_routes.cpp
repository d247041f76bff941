#include "ai_service/server/ai_service_server.h"

namespace ai_service::server {

void AiServiceServer::init_get_file_task_type_mapping() {}

void AiServiceServer::init_get_file_indexing_routes() {}

void AiServiceServer::init_post_file_indexing_routes() {}

void AiServiceServer::init_get_file_indexing_by_uuid_routes() {}

void AiServiceServer::init_delete_file_indexing_routes() {}

void AiServiceServer::init_delete_all_indexing_routes() {}

}  // namespace ai_service::server
