#include "ai_service/server/file_indexing_listing.h"

#include "ai_service/models/file_progress.h"
#include "ai_service/models/response_builders.h"
#include "ai_service_common/record/record.h"

#include <utility>

namespace ai_service::server {

using ai_service_common::models::response::JsonResponse;

JsonResponse FileIndexingListing::reply(const managers::FileQueueManager& queue,
                                        const managers::FileProgressManager& progress) {
  const auto progress_stamp = progress.change_stamp();
  const auto queue_stamp = queue.change_stamp();
  {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->progress_stamp == progress_stamp && kept_->queue_stamp == queue_stamp) {
      return JsonResponse::from_compact_text(200, kept_->text);
    }
  }
  // Progress first: a file that a round finishes in between is then listed from its last
  // progress rather than as not started, or not listed at all once it left the queue.
  const models::FileProgressMapping records{progress.file_progress_mapping()};
  const auto files = queue.get_files();
  auto text = std::make_shared<const std::string>(ai_service_common::record::dump_compact(
      ai_service_common::record::to_json(models::build_file_indexing_response(files, records))));
  {
    std::lock_guard lock(mutex_);
    kept_ = Kept{progress_stamp, queue_stamp, text};
  }
  return JsonResponse::from_compact_text(200, std::move(text));
}

}  // namespace ai_service::server
