#include "ai_service/server/ai_service_server.h"

namespace ai_service::server {

void AiServiceServer::init_post_translate_routes() {}

void AiServiceServer::init_post_detect_language_routes() {}

void AiServiceServer::init_post_embeddings_routes() {}

void AiServiceServer::init_embedding_resources() {}

void AiServiceServer::init_health_route() {}

}  // namespace ai_service::server
