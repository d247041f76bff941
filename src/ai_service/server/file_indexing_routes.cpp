// The file-indexing routes: which file kinds and task kinds this instance accepts, the queue
// with each file's progress, queueing files, following one file, and cancelling one file or
// all of them.
//
// The handlers take no lock of their own. Every read works on copies that the queue and
// progress stores take under their own locks, so a change made at the same moment by the
// scheduler or another request can neither fail a read nor show it a half-changed record;
// every change is one store operation, except a cancel, which changes both stores and puts
// back the queue's change when the marks fail (cancel_files). The read routes never change
// a store. The listing is sent from the kept reply of FileIndexingListing while neither
// store changed.

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/request.h"
#include "ai_service/models/response_builders.h"
#include "ai_service/server/ai_service_server.h"
#include "ai_service/server/file_id_path.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/record.h"
#include "ai_service_server_base/common_error/error_response.h"
#include "ai_service_server_base/server/http_application.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::server {
namespace {

using ai_service_common::exceptions::ServiceError;
using ai_service_common::models::response::AppResponse;
using ai_service_server_base::server::Body;
using ai_service_server_base::server::HttpMethod;
using ai_service_server_base::server::json_reply;
using ai_service_server_base::server::Path;

// 202 when the cancel reached a file that a round had begun work on, else 200.
ai_service_common::models::response::JsonResponse cancel_reply(bool is_file_started) {
  return json_reply(is_file_started ? 202 : 200, AppResponse::get_success_response());
}

// Cancels the files whole or not at all: the files leave the queue in one save, then every
// file's records are marked CANCELLED in one change of the progress store (the order in
// which readers of both stores have always seen a cancel). Each store's change is all or
// nothing by itself, and the marks are one change, so a failed mark leaves no mark of this
// cancel and no round's mark undone; the queue's change is then put back before the error
// passes on, so a failed cancel leaves both files and both stores as they were. Returns
// whether a round had begun work on any of the files.
bool cancel_files(const std::vector<managers::FileTaskWrapper>& files, const std::string& process_flow) {
  auto& queue = managers::get_file_queue_manager();
  std::vector<std::string> ids;
  for (const auto& file : files) ids.push_back(file.uuid);
  const auto queued_before = queue.entries();
  queue.delete_files(ids);
  try {
    return managers::get_file_progress_manager().set_files_all_progress(files, models::FileProgressStatus::CANCELLED,
                                                                         models::FileIndexStatus::CANCELLED, process_flow);
  } catch (...) {
    try {
      queue.put_back(queued_before, ids);
    } catch (const std::exception& error) {
      queue.logger().error("Could not queue again the files of a failed cancel: {}", error.what());
    }
    throw;
  }
}

}  // namespace

void AiServiceServer::init_get_file_task_type_mapping() {
  app().add_route(HttpMethod::kGet, "/file-task-type-mapping", [] {
    const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
    return json_reply(200, models::build_file_task_type_mapping(frontend));
  });
}

void AiServiceServer::init_get_file_indexing_routes() {
  app().add_route(HttpMethod::kGet, "/file-indexing", [this] {
    return file_indexing_listing_.reply(managers::get_file_queue_manager(), managers::get_file_progress_manager());
  });
}

void AiServiceServer::init_post_file_indexing_routes() {
  app().add_route(HttpMethod::kPost, "/file-indexing", [this](Body<models::FileIndexingRequest> request) {
    auto& queue = managers::get_file_queue_manager();
    if (logger().is_enabled_for(ai_service_common::utils::LogLevel::DEBUG)) {
      logger().debug("Adding files to queue: {}",
                     ai_service_common::record::dump_compact(ai_service_common::record::to_json(request->files)));
    }
    try {
      queue.add_files(request->files);
    } catch (const exceptions::KeyExistsButOrlaIdNotMatchError& error) {
      // The request conflicts with what the client queued before: the client's mistake,
      // answered with 501 but nothing that failed here.
      logger().warning("Failed to add files: {}", error.what());
      return ai_service_common::exceptions::get_json_response(error);
    } catch (const ServiceError& error) {
      return service_error_reply(error, "Failed to add files: " + std::string(error.what()));
    } catch (const std::exception& error) {
      // A state save that failed (a full disk): the queue is as it was, and the client is told why.
      return unexpected_error_reply("Failed to add files: " + std::string(error.what()), error.what());
    }
    return json_reply(202, AppResponse::get_success_response());
  });
}

void AiServiceServer::init_get_file_indexing_by_uuid_routes() {
  app().add_route(HttpMethod::kGet, "/file-indexing/{file_id:path}", [this](Path<FileIdPath> path) {
    try {
      auto& queue = managers::get_file_queue_manager();
      auto& progress = managers::get_file_progress_manager();
      const auto tasks = queue.get_file_tasks(path->file_id);
      // A copy: the kinds filled in below never reach the store.
      auto record = progress.get_file_progresses(path->file_id).value_or(models::FileProgresses{});
      for (const auto kind : tasks) {
        if (record.task_progress_map.find(kind) == record.task_progress_map.end()) {
          record.task_progress_map[kind] = models::FileProgress{};
        }
      }
      return json_reply(200, record);
    } catch (const ServiceError& error) {
      return service_error_reply(error, "Failed to get file tasks: " + std::string(error.what()));
    }
  });
}

void AiServiceServer::init_delete_file_indexing_routes() {
  app().add_route(HttpMethod::kDelete, "/file-indexing/{file_id:path}", [this](Path<FileIdPath> path) {
    try {
      auto& queue = managers::get_file_queue_manager();
      const auto file = queue.get_file(path->file_id);
      if (!file) return ai_service_server_base::common_error::get_error_response("File not found", 404);
      return cancel_reply(cancel_files({*file}, "User cancelled"));
    } catch (const ServiceError& error) {
      return service_error_reply(error, "Failed to delete file indexing: " + std::string(error.what()));
    } catch (const std::exception& error) {
      return unexpected_error_reply("Failed to delete file indexing: " + std::string(error.what()), error.what());
    }
  });
}

void AiServiceServer::init_delete_all_indexing_routes() {
  app().add_route(HttpMethod::kDelete, "/file-indexing", [this] {
    try {
      // The files queued now; a file queued while this runs stays queued.
      return cancel_reply(cancel_files(managers::get_file_queue_manager().get_files(), "User cancelled all indexing"));
    } catch (const ServiceError& error) {
      return service_error_reply(error, "Failed to delete all indexing: " + std::string(error.what()));
    } catch (const std::exception& error) {
      return unexpected_error_reply("Failed to delete all indexing: " + std::string(error.what()), error.what());
    }
  });
}

}  // namespace ai_service::server
