// Requests to the service's routes as the server reads them off a connection: the bytes are
// framed into requests by the server's own framing (frame_request), answered by the server's
// answer_request through the same route matching and input validation (HttpApplication) that
// runs before any handler, and each reply is written out as the server writes it. The routes
// are the service's own patterns with the record types their handlers declare; the handlers
// only send the validated record back, so a validated request never changes state here.
// A refusal of the framing must be one the server sends (400, 411, 413, 414, 431, 505) and
// end the input; anything but a reply of 200, 400 or 403 (the local request guard of a
// loopback listener), 404, 405, 415, 422 or 501 to a framed request is a fault, and so is a
// framed request that claims more bytes than were given.
//
// Input: the bytes a client sends on one connection (one or more requests).
#include "ai_service/models/request.h"
#include "ai_service/server/file_id_path.h"
#include "ai_service_common/models/embedding_task.h"
#include "ai_service_common/models/translation.h"
#include "ai_service_server_base/server/http_application.h"
#include "ai_service_server_base/server/http_server.h"
#include "ai_service_server_base/server/reply_writer.h"
#include "ai_service_server_base/server/request_head.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/support/scratch_folder.h"

#include <cstdlib>
#include <cstdio>
#include <string>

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

namespace {

[[noreturn]] void fault(const char* what, int status, const std::string& detail) {
  std::fprintf(stderr, "%s %d: %s\n", what, status, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ai_service_server_base::server;
  ai_service::fuzz::scratch_folder();
  std::string_view input = ai_service::fuzz::as_text(data, size);
  // Small limits, so that mutated inputs reach them.
  FramingLimits limits;
  limits.max_head_bytes = 4096;
  limits.max_header_line_bytes = 1024;
  limits.max_target_bytes = 2048;
  limits.max_body_bytes = 64 * 1024;
  while (!input.empty()) {
    std::size_t scanned = 0;
    const auto framed = frame_request(input, scanned, limits);
    if (framed.refusal) {
      const int status = framed.refusal->status;
      if (status != 400 && status != 411 && status != 413 && status != 414 && status != 431 && status != 505) {
        fault("unexpected refusal", status, std::string(input.substr(0, 200)));
      }
      (void)refusal_bytes(status);
      return 0;
    }
    if (!framed.head) return 0;  // the head is not complete
    const RequestHead& head = *framed.head;
    if (head.size > input.size() || head.size > limits.max_head_bytes || head.content_length > limits.max_body_bytes) {
      fault("framed past its bounds", static_cast<int>(head.size), std::string(input.substr(0, 200)));
    }
    if (input.size() - head.size < head.content_length) return 0;  // the body is not complete
    const auto reply =
        answer_request(application(), head, input.substr(head.size, head.content_length), ListenerKind::kLoopbackTcp);
    if (reply.status != 200 && reply.status != 400 && reply.status != 403 && reply.status != 404 &&
        reply.status != 405 && reply.status != 415 && reply.status != 422 && reply.status != 501) {
      fault("unexpected reply", reply.status, reply.body);
    }
    (void)reply_head(reply, ReplyFraming{.close = head.close});
    if (head.close) return 0;
    input.remove_prefix(head.size + head.content_length);
  }
  return 0;
}
