// The service's own HTTP server: an AiServiceApp of server type "ai-server" that registers
// the service's routes after GET "/version", in a fixed order (the HTTP server tries routes
// in registration order), and holds the HTTP side's own embedding resource context.
//
// Each registrar declares the routes of one group on app(); their handlers are lambdas that
// capture `this` and run on the HTTP server's worker threads. The registrars live in one
// source file per route group:
//   file_indexing_routes.cpp      mapping, list, queue, follow, cancel one, cancel all
//   scheduled_indexing_routes.cpp POST "/file-indexing/scheduled"
//   inference_routes.cpp          translate, detect language, embeddings, embedding
//                                 resource, health
//   task_config_routes.cpp        GET/POST "/task-config" and the OCR language push
//   system_routes.cpp             system information and memory usage
//
// Handlers catch errors in the tiers their route names, with the two reply builders below:
// a ServiceError is answered with its own status and error body, any other error with a 500
// common error reply.
//
// Thread safety: construct and run() on one thread; handlers may run at the same time on
// many workers. Shared state lives in the stores and settings, which guard themselves;
// embedding_manager() is shared by every request of the embedding resource routes, and the
// kept listing reply (which guards itself) by every GET "/file-indexing".
// Ownership: the server owns its embedding context and the kept listing reply; stores and
// settings are process-wide.
#pragma once

#include "ai_service/managers/context_manager/embedding_manager.h"
#include "ai_service/server/file_indexing_listing.h"
#include "ai_service/socket_request_wrapper/socket_request_config.h"
#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/json.h"
#include "ai_service_server_base/server/ai_service_app.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service::server {

class AiServiceServer : public ai_service_server_base::server::AiServiceApp {
 public:
  // Registers every route, then creates the embedding context (which contacts nothing) and
  // reads the task-enable configuration once, writing its file with the defaults when it is
  // missing.
  // `environment` is where the inference clients of the routes and the embedding context
  // wait between attempts and log: the process's own clock and main log by default (tests
  // give a clock that does not sleep).
  explicit AiServiceServer(socket_request_wrapper::ClientEnvironment environment = {});

  managers::context_manager::EmbeddingManager& embedding_manager() noexcept { return embedding_manager_; }

  // Sends these OCR server language codes ("en", "latin", ...) to the OCR server's
  // "/language-config"; a failed delivery is only logged. Defined with the task
  // configuration routes.
  void send_ocr_language_config(const std::vector<std::string>& languages);

 protected:
  void init_custom_routes() override;

 private:
  // For use inside a catch block. Answers get_json_response(error); logs `log_text` at ERROR
  // with the trace of the error being handled when the error is a server error (status 500
  // or more) or `always_log` holds.
  ai_service_common::models::response::JsonResponse service_error_reply(
      const ai_service_common::exceptions::ServiceError& error, const std::string& log_text,
      bool always_log = false);
  // For use inside a catch block. Logs `log_text` at ERROR with the trace of the error being
  // handled and answers get_error_response(message, 500).
  ai_service_common::models::response::JsonResponse unexpected_error_reply(const std::string& log_text,
                                                                           const std::string& message);

  // POSTs `body` to the translation server's `endpoint` and answers its reply body with 200,
  // or the error tiers of the translation routes. Defined with the inference routes.
  ai_service_common::models::response::JsonResponse relay_to_translation_server(std::string_view endpoint,
                                                                                ai_service_common::record::Json body);

  void init_get_file_task_type_mapping();
  void init_get_file_indexing_routes();
  void init_post_file_indexing_routes();
  void init_get_file_indexing_by_uuid_routes();
  void init_delete_file_indexing_routes();
  void init_delete_all_indexing_routes();
  void init_post_translate_routes();
  void init_post_detect_language_routes();
  void init_post_embeddings_routes();
  void init_embedding_resources();
  void init_health_route();
  void init_post_ondrel_file_indexing_routes();
  void init_system_info_routes();
  void init_task_config_routes();
  void init_memory_usage_routes();

  // Where the clients that the inference routes build wait between attempts and log.
  const socket_request_wrapper::ClientEnvironment inference_client_environment_;
  managers::context_manager::EmbeddingManager embedding_manager_;
  // The reply of GET "/file-indexing", kept while the queue and the progress records stay
  // unchanged.
  FileIndexingListing file_indexing_listing_;
};

}  // namespace ai_service::server
