// One row of the pipeline table `file_pipeline` (a file and one task kind, with its status
// and priority), and the priority of each task kind.
//
// FilePipeline has no JSON file or wire form: it is built from a row of the table, by column
// name, or from named values. Columns the record does not declare (the row's `id`) are
// ignored. Timestamps read the database's "YYYY-MM-DD HH:MM:SS" text as they stand.
//
// Thread safety: plain values; the priority table is constant.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/record/timestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3_stmt;

namespace ai_service::models {

// Status of a file in the pipeline. No text form of its own (`PipelineStatus.FAILED`).
enum class PipelineStatus {
  NOT_STARTED,
  COMPLETED,
  FAILED,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::PipelineStatus> {
  using E = ai_service::models::PipelineStatus;
  static constexpr std::string_view type_name = "PipelineStatus";
  static constexpr std::array entries{
      EnumEntry<E>{E::NOT_STARTED, "NOT_STARTED", "not_started"},
      EnumEntry<E>{E::COMPLETED, "COMPLETED", "completed"},
      EnumEntry<E>{E::FAILED, "FAILED", "failed"},
  };
};

namespace ai_service::models {

struct FilePipeline {
  static constexpr std::string_view record_name = "FilePipeline";

  std::string file_uuid;
  FileTaskType task = FileTaskType::UNKNOWN_TASK_TYPE;
  PipelineStatus status = PipelineStatus::NOT_STARTED;
  std::int64_t priority = 0;  // higher is more urgent
  // Both default to the local time at which the record is made, created_at read first.
  ai_service_common::record::Timestamp created_at = ai_service_common::record::Timestamp::now();
  ai_service_common::record::Timestamp updated_at = ai_service_common::record::Timestamp::now();
  std::optional<std::string> error_message;
  std::optional<std::string> file_type;
  std::optional<std::string> payload;  // opaque; never parsed

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("file_uuid", self.file_uuid, Required{});
    v("task", self.task, Required{});
    v("status", self.status);
    v("priority", self.priority, Required{});
    v("created_at", self.created_at);
    v("updated_at", self.updated_at);
    v("error_message", self.error_message);
    v("file_type", self.file_type);
    v("payload", self.payload);
  }

  // The record of the current result row of `statement` (after sqlite3_step returned
  // SQLITE_ROW), read by column name. Throws record::ValidationError when the row does not
  // validate (a status such as "in_progress", a missing priority, ...).
  static FilePipeline from_row(sqlite3_stmt* statement);
};

// The priority of each task kind ("Map of task types to their priorities").
struct TaskPriorityMap {
  // PRIORITY_MAP, in declaration order. Task kinds without an entry have priority 0.
  static constexpr std::array<std::pair<FileTaskType, std::int64_t>, 10> PRIORITY_MAP{{
      {FileTaskType::DOCUMENT_TEXT, 100},
      {FileTaskType::PLAIN_TEXT, 90},
      {FileTaskType::IMAGE_OCR, 80},
      {FileTaskType::DOCUMENT_IMAGE_OCR, 80},
      {FileTaskType::IMAGE_CAPTION, 70},
      {FileTaskType::DOCUMENT_IMAGE_CAPTION, 70},
      {FileTaskType::TRANSCRIPTION, 60},
      {FileTaskType::VIDEO_TRANSCRIPTION, 60},
      {FileTaskType::VIDEO_SCENE_CAPTION, 50},
      {FileTaskType::UNKNOWN_TASK_TYPE, 0},
  }};

  // "Get priority for a given task type": its entry, or 0.
  static constexpr std::int64_t get_priority(FileTaskType task_type) {
    for (const auto& [type, priority] : PRIORITY_MAP) {
      if (type == task_type) return priority;
    }
    return 0;
  }
};

}  // namespace ai_service::models
