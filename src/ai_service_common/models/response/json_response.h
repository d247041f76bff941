// A JSON HTTP reply as a plain value: the status code and the JSON body. The HTTP layer turns
// it into its own response type; nothing here depends on an HTTP library.
//
// A reply that is sent many times unchanged can carry its body already in compact text form
// (`compact_text`, shared and immutable), so that it is serialised once and not per request.
//
// Thread safety: plain value; the shared text is never changed.
#pragma once

#include "ai_service_common/record/json.h"

#include <memory>
#include <string>
#include <utility>

namespace ai_service_common::models::response {

struct JsonResponse {
  int status_code = 200;
  record::Json content;
  // When set, the body as sent; `content` is then not used.
  std::shared_ptr<const std::string> compact_text;

  // A reply whose body is `text`, taken to be compact JSON text.
  static JsonResponse from_compact_text(int status_code, std::shared_ptr<const std::string> text) {
    return JsonResponse{status_code, {}, std::move(text)};
  }

  // The body as sent: compact JSON text.
  std::string body() const { return compact_text ? *compact_text : record::dump_compact(content); }
  static constexpr const char* media_type = "application/json";
};

}  // namespace ai_service_common::models::response
