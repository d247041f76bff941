// A JSON HTTP reply as a plain value: the status code and the JSON body. The HTTP layer turns
// it into its own response type; nothing here depends on an HTTP library.
//
// Thread safety: plain value.
#pragma once

#include "ai_service_common/record/json.h"

#include <string>

namespace ai_service_common::models::response {

struct JsonResponse {
  int status_code = 200;
  record::Json content;

  // The body as sent: compact JSON text.
  std::string body() const { return record::dump_compact(content); }
  static constexpr const char* media_type = "application/json";
};

}  // namespace ai_service_common::models::response
