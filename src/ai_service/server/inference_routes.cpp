// The routes that pass a client's request on to an inference server (translation, language
// detection, embeddings), hold and release the embedding server's resource for a client, and
// report which inference servers of the frontend answer.
#include "ai_service/server/ai_service_server.h"

#include "ai_service/socket_request_wrapper/socket_request_wrapper.h"
#include "ai_service/utils/server_utils/server_utils.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/models/embedding_task.h"
#include "ai_service_common/models/translation.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_server_base/server/http_application.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ai_service::server {

namespace {

using ai_service_common::exceptions::ServiceError;
using ai_service_common::models::DetectionTaskRequest;
using ai_service_common::models::EmbeddingTaskRequest;
using ai_service_common::models::TranslationTaskRequest;
using ai_service_common::models::response::AppResponse;
using ai_service_common::models::response::JsonResponse;
using ai_service_common::record::Json;
using ai_service_common::server_registry::ServerType;
using ai_service_server_base::server::Body;
using ai_service_server_base::server::HttpMethod;
using ai_service_server_base::server::json_reply;
using ai_service_server_base::server::RouteOptions;
using managers::context_manager::EmbeddingManager;
using socket_request_wrapper::SocketRequestsWrapper;

// Every route here waits on an inference server, through retries when it is down: at most
// HttpApplication::peer_route_limit() of them run at once, so the quick routes always find a
// worker.
constexpr RouteOptions kWaitsOnPeer{.waits_on_peer = true};

}  // namespace

JsonResponse AiServiceServer::relay_to_translation_server(std::string_view endpoint, Json body) {
  static constexpr std::string_view kFailure = "Failed to send request to translation server";
  try {
    // A client of its own, with the client's default attempts; the server's decoded reply
    // body is passed on as it came.
    SocketRequestsWrapper client(std::string(ServerType::TRANSLATION_SERVER), inference_client_environment_);
    return JsonResponse{200, client.post(endpoint, std::move(body))};
  } catch (const ServiceError& error) {
    return service_error_reply(error, std::string(kFailure));
  } catch (const std::exception& error) {
    return unexpected_error_reply(std::string(kFailure), error.what());
  }
}

void AiServiceServer::init_post_translate_routes() {
  app().add_route(HttpMethod::kPost, "/translate", [this](Body<TranslationTaskRequest> request) {
    return relay_to_translation_server("/task", ai_service_common::record::to_json(*request));
  }, kWaitsOnPeer);
}

void AiServiceServer::init_post_detect_language_routes() {
  app().add_route(HttpMethod::kPost, "/detect_language", [this](Body<DetectionTaskRequest> request) {
    return relay_to_translation_server("/detect", ai_service_common::record::to_json(*request));
  }, kWaitsOnPeer);
}

void AiServiceServer::init_post_embeddings_routes() {
  app().add_route(HttpMethod::kPost, "/embeddings", [this](Body<EmbeddingTaskRequest> request) {
    try {
      // A context of this request's own: acquire, one encoding call, release (also after a
      // failed call), whatever a client holds through POST "/embedding_resource".
      EmbeddingManager context(inference_client_environment_);
      const auto result = managers::context_manager::with_context(context, [&](EmbeddingManager& entered) {
        return entered.encode(request->texts, request->text_type, request->truncation);
      });
      return json_reply(200, result);
    } catch (const ServiceError& error) {
      return service_error_reply(error, fmt::format("Failed to send request to embedding server. {}", error.what()));
    } catch (const std::exception& error) {
      return unexpected_error_reply(fmt::format("Failed to send request to embedding server. {}", error.what()),
                                    error.what());
    }
  }, kWaitsOnPeer);
}

void AiServiceServer::init_embedding_resources() {
  app().add_route(HttpMethod::kPost, "/embedding_resource", [this] {
    // Only an error envelope of the embedding server is answered here; anything else is left
    // to the HTTP application's 500 envelope.
    try {
      embedding_manager_.enter();
    } catch (const ServiceError& error) {
      return service_error_reply(error, fmt::format("Failed to hold embedding resource. {}", error.what()),
                                 /*always_log=*/true);
    }
    return json_reply(200, AppResponse::get_success_response());
  }, kWaitsOnPeer);
  app().add_route(HttpMethod::kDelete, "/embedding_resource", [this] {
    try {
      embedding_manager_.exit();
    } catch (const ServiceError& error) {
      return service_error_reply(error, fmt::format("Unexpected error releasing embedding resource: {}", error.what()),
                                 /*always_log=*/true);
    } catch (const std::exception& error) {
      return unexpected_error_reply(fmt::format("Unexpected error releasing embedding resource: {}", error.what()),
                                    error.what());
    }
    return json_reply(200, AppResponse::get_success_response());
  }, kWaitsOnPeer);
}

void AiServiceServer::init_health_route() {
  app().add_route(HttpMethod::kGet, "/health", [this] {
    // Keys in catalogue order; a server that does not answer with a version maps to null.
    // "ai-server" is this service, reached through its own runtime record.
    Json reply = Json::object();
    const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
    for (const auto& name : ServerType::get_supported_service_by_frontend(frontend)) {
      try {
        reply[name] = utils::server_utils::check_server_ready(name, inference_client_environment_).version;
      } catch (const std::exception&) {
        reply[name] = nullptr;
      }
    }
    return JsonResponse{200, std::move(reply)};
  }, kWaitsOnPeer);
}

}  // namespace ai_service::server
