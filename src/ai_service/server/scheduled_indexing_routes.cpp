// POST "/file-indexing/scheduled": the Ondrel application schedules files for later indexing
// by writing one pipeline row per (file, task kind); the queue is not touched here, the
// scheduler copies pending rows into it by priority.

#include "ai_service/managers/file_pipeline_manager.h"
#include "ai_service/models/request.h"
#include "ai_service/server/ai_service_server.h"
#include "ai_service_common/record/record.h"
#include "ai_service_server_base/common_error/error_response.h"
#include "ai_service_server_base/server/http_application.h"

#include <cstddef>
#include <string>

namespace ai_service::server {
namespace {

using ai_service_common::models::response::JsonResponse;

JsonResponse schedule_files(ai_service_common::utils::Logger& log, const models::OndrelFileIndexingRequest& request) {
  auto& pipeline = managers::get_file_pipeline_manager();
  log.info("{}", ai_service_common::record::dump_compact(ai_service_common::record::to_json(request.files)));
  std::size_t total = 0;
  std::size_t success_count = 0;
  for (const auto& file : request.files) {
    for (const auto task : file.tasks) {
      ++total;
      // Each row is an idempotent upsert of its own: the rows written stay when a later one
      // fails, and the client may send the whole request again.
      if (pipeline.add_file_task(file.id, task, file.type, file.payload)) ++success_count;
    }
  }
  if (success_count > 0) {
    log.info("Added {} tasks to pipeline database", success_count);
  } else {
    log.warning("No tasks were added to pipeline database");
  }
  if (success_count < total) {
    // A success reply here would tell the client that files are scheduled which are not.
    const std::string message = "Failed to add " + std::to_string(total - success_count) + " of " +
                                std::to_string(total) + " tasks to pipeline database";
    log.error("{}", message);
    return ai_service_server_base::common_error::get_error_response(message, 500);
  }
  return ai_service_server_base::server::json_reply(200,
                                                    ai_service_common::models::response::AppResponse::get_success_response());
}

}  // namespace

void AiServiceServer::init_post_ondrel_file_indexing_routes() {
  app().add_route(ai_service_server_base::server::HttpMethod::kPost, "/file-indexing/scheduled",
                  [this](ai_service_server_base::server::Body<models::OndrelFileIndexingRequest> request) {
                    return schedule_files(logger(), *request);
                  });
}

}  // namespace ai_service::server
