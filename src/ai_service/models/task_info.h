// The scheduler's task records: the task type that runs a record, the record's state, and
// the record itself with its stored form (one JSON file per record in the "tasks" folder).
//
// Thread safety: plain values; not synchronised. The task-record store is used by the
// scheduler thread only.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/record/timestamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace ai_service::models {

// The task classes, by their value ("ocr_task"), which is also their text form in result
// file names (`<value>.ttr`), metric names and log lines. The last five and DUMMY_TASK are
// run by no stage.
enum class TaskType {
  DUMMY_TASK,
  KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK,
  DOCUMENT_DISPATCH_IMAGE_OCR_TASK,
  DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK,
  IMAGE_CONVERT_TASK,
  OCR_TASK,
  OCR_INDEX_TASK,
  IMAGE_CAPTION_TASK,
  IMAGE_CAPTION_INDEX_TASK,
  DOCUMENT_CONVERT_TASK,
  DOCUMENT_TEXT_MERGE_TASK,
  DOCUMENT_TEXT_INDEX_TASK,
  DOCUMENT_IMAGE_OCR_TASK,
  DOCUMENT_IMAGE_OCR_INDEX_TASK,
  DOCUMENT_IMAGE_CAPTION_TASK,
  DOCUMENT_IMAGE_CAPTION_INDEX_TASK,
  PLAIN_TEXT_TASK,
  PLAIN_TEXT_INDEX_TASK,
  TRANSCRIPTION_TASK,
  TRANSCRIPTION_INDEX_TASK,
  VIDEO_TRANSCRIPTION_TASK,
  VIDEO_TRANSCRIPTION_INDEX_TASK,
  VIDEO_SCENE_DETECT_TASK,
  VIDEO_SCENE_INFO_TASK,
  VIDEO_SCENE_INDEX_TASK,
  DISPATCH_TASK,
  FACE_RECOGNITION_TASK,
  FACE_RECOGNITION_INDEX_TASK,
  INDEX_TASK_BASE,
  DOCUMENT_TASK_BASE,
  DOCUMENT_DISPATCH_TASK,
  DOCUMENT_MERGE_TASK_BASE,
  DOCUMENT_MERGE_IMAGE_TASK_BASE,
};

// The text form of a task type: its value.
std::string_view to_string(TaskType type);

// The state of a task record. No text form of its own (`TaskProgressStatus.FAILED`).
enum class TaskProgressStatus {
  NOT_STARTED,
  IN_PROGRESS,
  COMPLETED,
  FAILED,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::TaskType> {
  using E = ai_service::models::TaskType;
  static constexpr std::string_view type_name = "TaskType";
  static constexpr std::array entries{
      EnumEntry<E>{E::DUMMY_TASK, "DUMMY_TASK", "dummy_task"},
      EnumEntry<E>{E::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK, "KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK", "kestrova_content_extract_and_dispatch_task"},
      EnumEntry<E>{E::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, "DOCUMENT_DISPATCH_IMAGE_OCR_TASK", "document_dispatch_image_ocr_task"},
      EnumEntry<E>{E::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, "DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK", "document_dispatch_image_caption_task"},
      EnumEntry<E>{E::IMAGE_CONVERT_TASK, "IMAGE_CONVERT_TASK", "image_convert_task"},
      EnumEntry<E>{E::OCR_TASK, "OCR_TASK", "ocr_task"},
      EnumEntry<E>{E::OCR_INDEX_TASK, "OCR_INDEX_TASK", "ocr_index_task"},
      EnumEntry<E>{E::IMAGE_CAPTION_TASK, "IMAGE_CAPTION_TASK", "image_caption_task"},
      EnumEntry<E>{E::IMAGE_CAPTION_INDEX_TASK, "IMAGE_CAPTION_INDEX_TASK", "image_caption_index_task"},
      EnumEntry<E>{E::DOCUMENT_CONVERT_TASK, "DOCUMENT_CONVERT_TASK", "document_convert_task"},
      EnumEntry<E>{E::DOCUMENT_TEXT_MERGE_TASK, "DOCUMENT_TEXT_MERGE_TASK", "document_text_merge_task"},
      EnumEntry<E>{E::DOCUMENT_TEXT_INDEX_TASK, "DOCUMENT_TEXT_INDEX_TASK", "document_text_index_task"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_OCR_TASK, "DOCUMENT_IMAGE_OCR_TASK", "document_image_ocr_task"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_OCR_INDEX_TASK, "DOCUMENT_IMAGE_OCR_INDEX_TASK", "document_image_ocr_index_task"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_CAPTION_TASK, "DOCUMENT_IMAGE_CAPTION_TASK", "document_image_caption_task"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_CAPTION_INDEX_TASK, "DOCUMENT_IMAGE_CAPTION_INDEX_TASK", "document_image_caption_index_task"},
      EnumEntry<E>{E::PLAIN_TEXT_TASK, "PLAIN_TEXT_TASK", "plain_text_task"},
      EnumEntry<E>{E::PLAIN_TEXT_INDEX_TASK, "PLAIN_TEXT_INDEX_TASK", "plain_text_index_task"},
      EnumEntry<E>{E::TRANSCRIPTION_TASK, "TRANSCRIPTION_TASK", "transcription_task"},
      EnumEntry<E>{E::TRANSCRIPTION_INDEX_TASK, "TRANSCRIPTION_INDEX_TASK", "transcription_index_task"},
      EnumEntry<E>{E::VIDEO_TRANSCRIPTION_TASK, "VIDEO_TRANSCRIPTION_TASK", "video_transcription_task"},
      EnumEntry<E>{E::VIDEO_TRANSCRIPTION_INDEX_TASK, "VIDEO_TRANSCRIPTION_INDEX_TASK", "video_transcription_index_task"},
      EnumEntry<E>{E::VIDEO_SCENE_DETECT_TASK, "VIDEO_SCENE_DETECT_TASK", "video_scene_detect_task"},
      EnumEntry<E>{E::VIDEO_SCENE_INFO_TASK, "VIDEO_SCENE_INFO_TASK", "video_scene_info_task"},
      EnumEntry<E>{E::VIDEO_SCENE_INDEX_TASK, "VIDEO_SCENE_INDEX_TASK", "video_scene_index_task"},
      EnumEntry<E>{E::DISPATCH_TASK, "DISPATCH_TASK", "dispatch_task"},
      EnumEntry<E>{E::FACE_RECOGNITION_TASK, "FACE_RECOGNITION_TASK", "face_recognition_task"},
      EnumEntry<E>{E::FACE_RECOGNITION_INDEX_TASK, "FACE_RECOGNITION_INDEX_TASK", "face_recognition_index_task"},
      EnumEntry<E>{E::INDEX_TASK_BASE, "INDEX_TASK_BASE", "index_task_base"},
      EnumEntry<E>{E::DOCUMENT_TASK_BASE, "DOCUMENT_TASK_BASE", "document_task_base"},
      EnumEntry<E>{E::DOCUMENT_DISPATCH_TASK, "DOCUMENT_DISPATCH_TASK", "document_dispatch_task"},
      EnumEntry<E>{E::DOCUMENT_MERGE_TASK_BASE, "DOCUMENT_MERGE_TASK_BASE", "document_merge_task_base"},
      EnumEntry<E>{E::DOCUMENT_MERGE_IMAGE_TASK_BASE, "DOCUMENT_MERGE_IMAGE_TASK_BASE", "document_merge_image_task_base"},
  };
};

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::TaskProgressStatus> {
  using E = ai_service::models::TaskProgressStatus;
  static constexpr std::string_view type_name = "TaskProgressStatus";
  static constexpr std::array entries{
      EnumEntry<E>{E::NOT_STARTED, "NOT_STARTED", "not_started"},
      EnumEntry<E>{E::IN_PROGRESS, "IN_PROGRESS", "in_progress"},
      EnumEntry<E>{E::COMPLETED, "COMPLETED", "completed"},
      EnumEntry<E>{E::FAILED, "FAILED", "failed"},
  };
};

namespace ai_service::models {

// A task record id: the canonical 36-character form of a random (version 4) UUID.
using TaskUuid = std::string;

// One task record: the batch of files that one run of a task works on.
struct TaskInfo {
  static constexpr std::string_view record_name = "TaskInfo";

  std::optional<TaskUuid> task_id;
  TaskType task_type = TaskType::DUMMY_TASK;
  ai_service_common::record::OrderedMap<ai_service_common::record::Json> task_params;
  // The files, one entry per uuid and uuid type, written with the six file task keys. The
  // queue's file-task wrapper adds no fields: tasks rebuild one from each entry.
  FileTaskSet<> files;
  TaskProgressStatus status = TaskProgressStatus::NOT_STARTED;
  std::optional<ai_service_common::record::Timestamp> start_timestamp;
  // Taken at the creation of each record (for a stored record lacking it: when it is read).
  std::optional<ai_service_common::record::Timestamp> last_update_timestamp =
      ai_service_common::record::Timestamp::now();

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("task_id", self.task_id);
    v("task_type", self.task_type);
    v("task_params", self.task_params);
    v("files", self.files);
    v("status", self.status);
    v("start_timestamp", self.start_timestamp);
    v("last_update_timestamp", self.last_update_timestamp);
  }
};

// The name of a task record file: `prefix`, the id, ".json" (prefix: setting task_file_prefix).
std::string task_file_name(std::string_view prefix, std::string_view task_id);

// The record id that a file name of that form carries, or nullopt when the name is not a
// task record file name (wrong prefix or extension, or nothing between them).
std::optional<TaskUuid> task_id_from_file_name(std::string_view prefix, std::string_view file_name);

}  // namespace ai_service::models
