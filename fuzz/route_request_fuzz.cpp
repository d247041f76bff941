// Requests to the service's routes, through the same route matching and input validation
// (HttpApplication) that the server runs before any handler. The routes are the service's
// own patterns with the record types their handlers declare; the handlers only send the
// validated record back, so a validated request never changes state here, and anything but
// a reply of 200, 404, 405 or 422 is a fault.
//
// Input: "<METHOD> <path>\n<body>".
#include "ai_service/models/request.h"
#include "ai_service/server/file_id_path.h"
#include "ai_service_common/models/embedding_task.h"
#include "ai_service_common/models/translation.h"
#include "ai_service_server_base/server/http_application.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/scratch_folder.h"

#include <cstdlib>
#include <cstdio>

namespace {

using ai_service_server_base::server::Body;
using ai_service_server_base::server::HttpApplication;
using ai_service_server_base::server::HttpMethod;
using ai_service_server_base::server::json_reply;
using ai_service_server_base::server::Path;
using ai_service::server::FileIdPath;

template <class T>
void add_body_route(HttpApplication& app, HttpMethod method, std::string_view pattern) {
  app.add_route(method, pattern, [](Body<T> body) { return json_reply(200, *body); });
}

const HttpApplication& application() {
  static const HttpApplication& app = []() -> const HttpApplication& {
    auto& built = *new HttpApplication;
    built.add_route(HttpMethod::kGet, "/file-indexing",
                    [] { return json_reply(200, ai_service_common::record::Json()); });
    add_body_route<ai_service::models::FileIndexingRequest>(built, HttpMethod::kPost, "/file-indexing");
    add_body_route<ai_service::models::OndrelFileIndexingRequest>(built, HttpMethod::kPost, "/file-indexing/scheduled");
    built.add_route(HttpMethod::kGet, "/file-indexing/{file_id:path}",
                    [](Path<FileIdPath> path) { return json_reply(200, *path); });
    built.add_route(HttpMethod::kDelete, "/file-indexing/{file_id:path}",
                    [](Path<FileIdPath> path) { return json_reply(200, *path); });
    add_body_route<ai_service_common::models::TranslationTaskRequest>(built, HttpMethod::kPost, "/translate");
    add_body_route<ai_service_common::models::DetectionTaskRequest>(built, HttpMethod::kPost, "/detect_language");
    add_body_route<ai_service_common::models::EmbeddingTaskRequest>(built, HttpMethod::kPost, "/embeddings");
    add_body_route<ai_service::models::TaskConfigRequest>(built, HttpMethod::kPost, "/task-config");
    add_body_route<ai_service::models::TaskConfigRequest>(built, HttpMethod::kPost, "/memory-usage");
    return built;
  }();
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ai_service::fuzz::scratch_folder();
  const std::string_view input = ai_service::fuzz::as_text(data, size);
  const auto line_end = input.find('\n');
  const std::string_view line = input.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto method = ai_service_server_base::server::method_from_name(line.substr(0, space));
  if (!method) return 0;
  const auto reply = application().handle(*method, line.substr(space + 1), body);
  if (reply.status != 200 && reply.status != 404 && reply.status != 405 && reply.status != 422) {
    std::fprintf(stderr, "unexpected reply %d: %s\n", reply.status, reply.body.c_str());
    std::abort();
  }
  return 0;
}
