// The bodies of the HTTP API's query replies. Each is built afresh by its route for one
// request (see response_builders.h), written compactly and dropped.
//
// Thread safety: plain values.
#pragma once

#include "ai_service/config/task_config.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/file_task.h"
#include "ai_service_common/record/enum_key_map.h"
#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::models {

// Declared for a search reply; no route builds it.
struct SearchResult {
  static constexpr std::string_view record_name = "SearchResult";

  std::int64_t uuid = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("uuid", self.uuid, ai_service_common::record::Required{});
  }
};

struct SearchResponse {
  static constexpr std::string_view record_name = "SearchResponse";

  std::vector<SearchResult> data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("data", self.data, ai_service_common::record::Required{});
  }
};

// The progress of one file for one task kind, in the GET "/file-indexing" reply.
struct FileProgressResponse {
  static constexpr std::string_view record_name = "FileProgressResponse";

  FileProgressStatus status = FileProgressStatus::NOT_STARTED;
  std::string uuid;
  std::optional<std::string> orla_id;
  std::optional<std::string> task_type;  // plain text: a task kind's value, or any text

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("status", self.status);
    v("uuid", self.uuid, ai_service_common::record::Required{});
    v("orla_id", self.orla_id);
    v("task_type", self.task_type);
  }
};

// Entries of one file, per task kind, in the order they were added.
using FileProgressResponses = ai_service_common::record::EnumKeyMap<FileTaskType, FileProgressResponse>;

// GET "/file-indexing": every queued file (in queue order) with its entries.
struct GetFileIndexingResponseData {
  static constexpr std::string_view record_name = "GetFileIndexingResponseData";

  ai_service_common::record::OrderedMap<FileProgressResponses> file_progresses;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("file_progresses", self.file_progresses, ai_service_common::record::Required{});
  }
};

// GET "/file-task-type-mapping": per file kind value ("Image"), in table order, its
// extensions and the task kinds a client may ask for.
struct GetFileTaskTypeMappingResponse {
  static constexpr std::string_view record_name = "GetFileTaskTypeMappingResponse";

  ai_service_common::record::OrderedMap<ai_service_common::record::OrderedSet<std::string>> extensions;
  ai_service_common::record::OrderedMap<FileTaskTypeSet> file_task_types;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("extensions", self.extensions, ai_service_common::record::Required{});
    v("file_task_types", self.file_task_types, ai_service_common::record::Required{});
  }
};

struct SystemPathInfo {
  static constexpr std::string_view record_name = "SystemPathInfo";

  std::string path;
  std::string path_type;  // "directory" or "file"

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("path", self.path, ai_service_common::record::Required{});
    v("path_type", self.path_type, ai_service_common::record::Required{});
  }
};

// GET "/system-info".
struct SystemInfoResponse {
  static constexpr std::string_view record_name = "SystemInfoResponse";

  std::vector<SystemPathInfo> paths;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("paths", self.paths);
  }
};

// GET "/task-config". Not the reply envelope, though its first two keys share its names.
struct TaskConfigResponse {
  static constexpr std::string_view record_name = "TaskConfigResponse";

  std::string status;
  std::string message;
  config::TaskEnableConfig data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("status", self.status, Required{});
    v("message", self.message, Required{});
    v("data", self.data, Required{});
  }
};

// POST "/memory-usage", in whole gigabytes.
struct MemoryUsageResponse {
  static constexpr std::string_view record_name = "MemoryUsageResponse";

  std::int64_t main_memory_in_gb = 0;
  std::int64_t gpu_memory_in_gb = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("main_memory_in_gb", self.main_memory_in_gb, ai_service_common::record::Required{});
    v("gpu_memory_in_gb", self.gpu_memory_in_gb, ai_service_common::record::Required{});
  }
};

}  // namespace ai_service::models
