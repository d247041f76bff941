#include "ai_service_server_base/server/http_reply.h"

namespace ai_service_server_base::server {

HttpReply HttpReply::from_json(const JsonResponse& response) {
  return HttpReply{response.status_code, JsonResponse::media_type, response.body(), {}};
}

HttpReply HttpReply::plain_text(int status, std::string text) {
  return HttpReply{status, "text/plain; charset=utf-8", std::move(text), {}};
}

}  // namespace ai_service_server_base::server
