// The message that every receiver of index data gets: per file and task kind, the numbered
// text entries with their producer, embedding vector, process flow and location. Status
// SUCCESS marks indexed data (possibly without entries); any other status a failure report,
// which has no entries.
//
// Thread safety: plain values; built and delivered on the scheduler thread.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_result.h"
#include "ai_service_common/record/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ai_service::models {

struct GeneratorInfo {
  static constexpr std::string_view record_name = "GeneratorInfo";

  std::vector<std::string> process_flow;  // copy of the file's progress process flow

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("process_flow", self.process_flow, ai_service_common::record::Required{});
  }
};

struct ExtraInfo {
  static constexpr std::string_view record_name = "ExtraInfo";

  HighlightInfo highlight_info;
  std::optional<std::string> embedding_content;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("highlight_info", self.highlight_info, ai_service_common::record::Required{});
    v("embedding_content", self.embedding_content);
  }
};

// One entry of a file.
struct IndexDataContent {
  static constexpr std::string_view record_name = "IndexDataContent";

  std::int64_t content_serial_number = 0;  // position among the contents of its task result
  std::string content;
  GeneratorType generator_type = GeneratorType::IMAGE_OCR;
  std::optional<std::vector<double>> vector;  // null until embedded
  GeneratorInfo generator_info;
  ExtraInfo extra_info;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("content_serial_number", self.content_serial_number, Required{});
    v("content", self.content, Required{});
    v("generator_type", self.generator_type, Required{});
    v("vector", self.vector);
    v("generator_info", self.generator_info, Required{});
    v("extra_info", self.extra_info, Required{});
  }
};

// The identifier under which a receiver indexes a file: an integer or a text, kept as the
// JSON type it was given (a text of digits stays a string).
using PermanentId = std::variant<std::int64_t, std::string>;

// The result of one file for one task kind.
struct IndexData {
  static constexpr std::string_view record_name = "IndexData";

  PermanentId permanent_id;
  std::int64_t indexed_sync_id = 0;
  FileIndexStatus status = FileIndexStatus::SUCCESS;
  std::vector<IndexDataContent> content_list;
  FileTaskType file_task_type = FileTaskType::UNKNOWN_TASK_TYPE;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("permanent_id", self.permanent_id, Required{});
    v("indexed_sync_id", self.indexed_sync_id);
    v("status", self.status);
    v("content_list", self.content_list, Required{});
    v("file_task_type", self.file_task_type, Required{});
  }
};

// A failure report of one (file, task kind) pair: no entries; the status of the file's
// progress record for that kind, or TASK_LEVEL_FAILED when it has none; the file's sync id,
// but 0 for API_GET_FILE_INFO_FAILED (the sync id was never resolved).
IndexData make_failure_report(std::string permanent_id, std::int64_t sync_id,
                              std::optional<FileIndexStatus> progress_status, FileTaskType file_task_type);

struct IndexDataList {
  static constexpr std::string_view record_name = "IndexDataList";

  std::vector<IndexData> files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files", self.files);
  }
};

}  // namespace ai_service::models
