// What became of one file (FileIndexStatus), and what a task run hands back to the task
// framework (TaskResult with its FileFailureDetail list).
//
// FileFailureDetail and TaskResult live only in memory; FileIndexStatus reaches progress
// files and receivers as its integer.
//
// Thread safety: plain values; not synchronised.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"

#include <string_view>
#include <vector>

namespace ai_service::models {

// Per-file result code, written as its integer. 12 to 15 are unassigned.
enum class FileIndexStatus {
  SUCCESS = 0,
  UNSUPPORTED_FORMAT = 1,
  CANCELLED = 2,
  API_GET_FILE_INFO_FAILED = 3,
  API_SET_CONTENT_FAILED = 4,
  API_GET_DOCUMENT_PATH_FAILED = 5,
  API_GET_THUMBNAIL_FAILED = 6,
  INVALID_TASK_TYPE = 7,
  ONDREL_EXTRACT_FAILED = 8,
  API_GET_PLAIN_TEXT_PATH_FAILED = 9,
  FILE_IS_ENCRYPTED = 10,
  FILE_IS_TOO_LARGE = 11,
  TASK_LEVEL_FAILED = 16,
  UNKNOWN_ERROR = 255,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::FileIndexStatus> {
  using E = ai_service::models::FileIndexStatus;
  static constexpr std::string_view type_name = "FileIndexStatus";
  static constexpr std::array entries{
      EnumEntry<E>{E::SUCCESS, "SUCCESS"},
      EnumEntry<E>{E::UNSUPPORTED_FORMAT, "UNSUPPORTED_FORMAT"},
      EnumEntry<E>{E::CANCELLED, "CANCELLED"},
      EnumEntry<E>{E::API_GET_FILE_INFO_FAILED, "API_GET_FILE_INFO_FAILED"},
      EnumEntry<E>{E::API_SET_CONTENT_FAILED, "API_SET_CONTENT_FAILED"},
      EnumEntry<E>{E::API_GET_DOCUMENT_PATH_FAILED, "API_GET_DOCUMENT_PATH_FAILED"},
      EnumEntry<E>{E::API_GET_THUMBNAIL_FAILED, "API_GET_THUMBNAIL_FAILED"},
      EnumEntry<E>{E::INVALID_TASK_TYPE, "INVALID_TASK_TYPE"},
      EnumEntry<E>{E::ONDREL_EXTRACT_FAILED, "ONDREL_EXTRACT_FAILED"},
      EnumEntry<E>{E::API_GET_PLAIN_TEXT_PATH_FAILED, "API_GET_PLAIN_TEXT_PATH_FAILED"},
      EnumEntry<E>{E::FILE_IS_ENCRYPTED, "FILE_IS_ENCRYPTED"},
      EnumEntry<E>{E::FILE_IS_TOO_LARGE, "FILE_IS_TOO_LARGE"},
      EnumEntry<E>{E::TASK_LEVEL_FAILED, "TASK_LEVEL_FAILED"},
      EnumEntry<E>{E::UNKNOWN_ERROR, "UNKNOWN_ERROR"},
  };
};

namespace ai_service::models {

// One failed file with its status. `file` holds the file task's fields; the queue's
// file-task wrapper adds no fields, so a wrapper stored here loses nothing and is rebuilt
// from it where its operations are needed.
struct FileFailureDetail {
  static constexpr std::string_view record_name = "FileFailureDetail";

  FileTaskBase file;
  FileIndexStatus status = FileIndexStatus::UNKNOWN_ERROR;

  FileFailureDetail() = default;
  // A bare file task stands for a failure with UNKNOWN_ERROR, so a failed-file list may mix
  // details and file tasks: {detail, file_task}.
  FileFailureDetail(FileTaskBase file_task, FileIndexStatus index_status = FileIndexStatus::UNKNOWN_ERROR)  // NOLINT
      : file(std::move(file_task)), status(index_status) {}

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("file", self.file, ai_service_common::record::Required{});
    v("status", self.status);
  }
};

// The outcome of one task run. `success` false makes the framework fail the task record and
// all of its files with TASK_LEVEL_FAILED; the listed files fail with their own status.
// The list keeps its order and repeats; it may mix details and bare file tasks, which become
// details with UNKNOWN_ERROR: TaskResult{{detail, file_task}, true}.
struct TaskResult {
  static constexpr std::string_view record_name = "TaskResult";

  std::vector<FileFailureDetail> failed_file_list;
  bool success = false;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("failed_file_list", self.failed_file_list, ai_service_common::record::Required{});
    v("success", self.success, ai_service_common::record::Required{});
  }
};

}  // namespace ai_service::models
