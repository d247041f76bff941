// Per-file, per-task-kind progress: the records of the progress file "file_progress.json"
// and of the reply for one file's progress.
//
// Maps keep their entries in insertion order (the order in which files and their task kinds
// got their first record); reading keeps the document's order.
//
// Thread safety: plain values; the progress store guards the one shared mapping.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/task_result.h"
#include "ai_service_common/record/enum_key_map.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/record/timestamp.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::models {

// Where one task kind stands for a file. Its text form is its value ("in_progress").
enum class FileProgressStatus {
  NOT_STARTED,
  IN_PROGRESS,
  COMPLETED,
  FAILED,
  CANCELLED,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::FileProgressStatus> {
  using E = ai_service::models::FileProgressStatus;
  static constexpr std::string_view type_name = "FileProgressStatus";
  static constexpr std::array entries{
      EnumEntry<E>{E::NOT_STARTED, "NOT_STARTED", "not_started"},
      EnumEntry<E>{E::IN_PROGRESS, "IN_PROGRESS", "in_progress"},
      EnumEntry<E>{E::COMPLETED, "COMPLETED", "completed"},
      EnumEntry<E>{E::FAILED, "FAILED", "failed"},
      EnumEntry<E>{E::CANCELLED, "CANCELLED", "cancelled"},
  };
};

namespace ai_service::models {

std::string_view to_string(FileProgressStatus status);

// The progress of one file for one task kind.
struct FileProgress {
  static constexpr std::string_view record_name = "FileProgress";

  std::optional<FileIndexStatus> index_status;
  FileProgressStatus status = FileProgressStatus::NOT_STARTED;
  // Oldest first: the tasks that started on the file for this kind, then what completed or
  // cancelled it.
  std::vector<std::string> process_flow;
  std::optional<ai_service_common::record::Timestamp> start_timestamp;
  // Taken at the creation of each record (for a stored record lacking it: when it is read).
  ai_service_common::record::Timestamp last_update_timestamp = ai_service_common::record::Timestamp::now();

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("index_status", self.index_status);
    v("status", self.status);
    v("process_flow", self.process_flow);
    v("start_timestamp", self.start_timestamp);
    v("last_update_timestamp", self.last_update_timestamp);
  }
};

// The progress of one file, per task kind.
struct FileProgresses {
  static constexpr std::string_view record_name = "FileProgresses";

  ai_service_common::record::EnumKeyMap<FileTaskType, FileProgress> task_progress_map;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("task_progress_map", self.task_progress_map);
  }
};

// The progress of every tracked file, keyed by the file task's uuid.
struct FileProgressMapping {
  static constexpr std::string_view record_name = "FileProgressMapping";

  ai_service_common::record::OrderedMap<FileProgresses> file_progress_mapping;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("file_progress_mapping", self.file_progress_mapping);
  }
};

}  // namespace ai_service::models
