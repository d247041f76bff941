// What the HTTP server sends back for one request, and the JSON reply of a record.
//
// Handlers answer with a JsonResponse (an explicit status and a JSON body, sent compact);
// the application turns it into an HttpReply, as it does its own replies (404, 405, 415, 422,
// and the 500 and 503 error envelopes).
//
// Thread safety: plain values and pure functions.
#pragma once

#include "ai_service_common/models/response/json_response.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <utility>
#include <vector>

namespace ai_service_server_base::server {

using ai_service_common::models::response::JsonResponse;

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length

  // The compact JSON text of the reply under its status.
  static HttpReply from_json(const JsonResponse& response);
  static HttpReply plain_text(int status, std::string text);
};

// The reply {"detail": detail} under `status`: the form of the replies that the HTTP layer
// gives itself, before any handler runs (404, 405, 413, ...).
HttpReply detail_reply(int status, ai_service_common::record::Json detail);

// A JSON reply of `status` whose body is the JSON form of `value` (a record, an enumeration,
// a container, or a record::Json as it is).
template <class T>
JsonResponse json_reply(int status, const T& value) {
  return JsonResponse{status, ai_service_common::record::to_json(value)};
}

}  // namespace ai_service_server_base::server
