// The reply of GET "/file-indexing": every queued file with its progress entries, built from
// copies of the queue and of the progress records.
//
// Clients poll this listing while the queue and the records change only now and then, and
// building it costs far more than sending it (a queue of 64 files gives ~18 KB of JSON). So
// the compact text of the last reply is kept with the change stamps that the two stores had
// when it was built, and sent again as long as both stamps are the same. The stamps are read
// before the copies are taken: a change in between can only make the kept reply newer than
// its stamps say, which costs a rebuild at the next request and never serves an older state.
//
// Thread safety: thread-safe. One lock guards the kept reply and is held only to read or
// replace it; replies are built outside it, so concurrent first requests may each build one.
// Ownership: holds the kept text, shared with the replies that carry it.
#pragma once

#include "ai_service/managers/file_progress_manager.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/models/response/json_response.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ai_service::server {

class FileIndexingListing {
 public:
  // The 200 reply listing `queue` with `progress`: the kept text when neither store changed
  // since it was built, else a new one, which is then kept. A failing store read raises and
  // keeps nothing.
  ai_service_common::models::response::JsonResponse reply(const managers::FileQueueManager& queue,
                                                          const managers::FileProgressManager& progress);

 private:
  struct Kept {
    std::uint64_t progress_stamp = 0;
    std::uint64_t queue_stamp = 0;
    std::shared_ptr<const std::string> text;
  };

  std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace ai_service::server
