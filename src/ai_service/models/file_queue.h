// The persistent queue of files waiting to be indexed (the queue file "indexing_file_queue"),
// and the data of the reply for files that were already queued.
//
// Thread safety: plain values; the queue store guards the one shared queue.
// default_max_queue_size() may be called from any thread.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ai_service::models {

struct FileQueue {
  static constexpr std::string_view record_name = "FileQueue";

  // The queued files keyed by uuid, one entry per uuid; insertion order is queue order (a
  // file that receives more task kinds keeps its place).
  ai_service_common::record::OrderedMap<FileTask> files;
  // The capacity that the queue store checks requests against; unbounded in sign. A stored
  // value wins over the setting.
  std::int64_t max_queue_size = default_max_queue_size();

  // The `max_queue_size` setting, read on first use (after the command line is in the
  // environment) and kept for the life of the process. Throws the settings' error when they
  // do not read; the next call tries again.
  static std::int64_t default_max_queue_size();

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files", self.files);
    v("max_queue_size", self.max_queue_size);
  }
};

// The file tasks of one request that asked for nothing new, each with the request's own task
// kinds, in request order: the "data" of the 409 reply.
struct FilesAlreadyQueued {
  static constexpr std::string_view record_name = "FilesAlreadyQueued";

  std::vector<FileTask> files_already_queued;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files_already_queued", self.files_already_queued, ai_service_common::record::Required{});
  }
};

}  // namespace ai_service::models
