/*
 * Builds the replies of the HTTP layer; detail_reply goes through from_json, so its errors are
 * serialized just like handler answers.
 */
#include "ai_service_server_base/server/http_reply.h"

#include <utility>

namespace ai_service_server_base::server {

HttpReply HttpReply::from_json(const JsonResponse& response) {
  // The last member starts empty; callers append extra headers such as Allow afterwards.
  return HttpReply{response.status_code, JsonResponse::media_type, response.body(), {}};
}

HttpReply HttpReply::plain_text(int status, std::string text) {
  return HttpReply{status, "text/plain; charset=utf-8", std::move(text), {}};
}

HttpReply detail_reply(int status, ai_service_common::record::Json detail) {
  ai_service_common::record::Json body = ai_service_common::record::Json::object();
  body["detail"] = std::move(detail);
  return HttpReply::from_json(JsonResponse{status, std::move(body)});
}

}  // namespace ai_service_server_base::server
