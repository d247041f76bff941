// The file task: one file named by the client (uuid and what it denotes), the kinds of
// indexing wanted for it, and for Ondrel content its format word and opaque payload.
//
// FileTaskBase is what clients post and what every task works on; FileTask is what the file
// queue stores, with the sync id and path the queue resolves later.
//
// Identity: two file tasks are one file when `uuid` and `uuid_type` are equal; every other
// field may differ. operator== and the hash follow that rule, so sets and maps of file
// tasks hold one entry per file. Derived types (FileTask, the queue's file-task wrapper)
// add no identity of their own and compare with their base.
//
// Thread safety: plain values; not synchronised.
#pragma once

#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ai_service::models {

// What a file task's uuid denotes. No text form of its own: messages write the qualified
// name (`UuidType.PATH`).
enum class UuidType {
  QUORVA_UUID,
  TESSEL_UUID,
  TESSEL_NFS_UUID,
  PATH,
  GENERATED_FILE_PATH,
  KESTROVA_CONTENT_UUID,
};

// A kind of indexing work for a file. Its text form is its value ("image_ocr").
enum class FileTaskType {
  IMAGE_OCR,
  IMAGE_CAPTION,
  DOCUMENT_TEXT,
  DOCUMENT_IMAGE_OCR,
  DOCUMENT_IMAGE_CAPTION,
  PLAIN_TEXT,
  TRANSCRIPTION,
  VIDEO_TRANSCRIPTION,
  VIDEO_SCENE_CAPTION,
  FACE_RECOGNITION,
  UNKNOWN_TASK_TYPE,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::UuidType> {
  using E = ai_service::models::UuidType;
  static constexpr std::string_view type_name = "UuidType";
  static constexpr std::array entries{
      EnumEntry<E>{E::QUORVA_UUID, "QUORVA_UUID", "quorva_uuid"},
      EnumEntry<E>{E::TESSEL_UUID, "TESSEL_UUID", "tessel_uuid"},
      EnumEntry<E>{E::TESSEL_NFS_UUID, "TESSEL_NFS_UUID", "tessel_nfs_uuid"},
      EnumEntry<E>{E::PATH, "PATH", "path"},
      EnumEntry<E>{E::GENERATED_FILE_PATH, "GENERATED_FILE_PATH", "generated_file_path"},
      EnumEntry<E>{E::KESTROVA_CONTENT_UUID, "KESTROVA_CONTENT_UUID", "kestrova_content_uuid"},
  };
};

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::FileTaskType> {
  using E = ai_service::models::FileTaskType;
  static constexpr std::string_view type_name = "FileTaskType";
  static constexpr std::array entries{
      EnumEntry<E>{E::IMAGE_OCR, "IMAGE_OCR", "image_ocr"},
      EnumEntry<E>{E::IMAGE_CAPTION, "IMAGE_CAPTION", "image_caption"},
      EnumEntry<E>{E::DOCUMENT_TEXT, "DOCUMENT_TEXT", "document_text"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_OCR, "DOCUMENT_IMAGE_OCR", "document_image_ocr"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_CAPTION, "DOCUMENT_IMAGE_CAPTION", "document_image_caption"},
      EnumEntry<E>{E::PLAIN_TEXT, "PLAIN_TEXT", "plain_text"},
      EnumEntry<E>{E::TRANSCRIPTION, "TRANSCRIPTION", "transcription"},
      EnumEntry<E>{E::VIDEO_TRANSCRIPTION, "VIDEO_TRANSCRIPTION", "video_transcription"},
      EnumEntry<E>{E::VIDEO_SCENE_CAPTION, "VIDEO_SCENE_CAPTION", "video_scene_caption"},
      EnumEntry<E>{E::FACE_RECOGNITION, "FACE_RECOGNITION", "face_recognition"},
      EnumEntry<E>{E::UNKNOWN_TASK_TYPE, "UNKNOWN_TASK_TYPE", "unknown_task_type"},
  };
};

namespace ai_service::models {

// Task kinds of one file, in declaration order.
using FileTaskTypeSet = std::set<FileTaskType>;

// The text form of a task kind: its value.
std::string_view to_string(FileTaskType type);

struct FileTaskBase {
  static constexpr std::string_view record_name = "FileTaskBase";

  std::string uuid;
  UuidType uuid_type = UuidType::QUORVA_UUID;
  std::optional<std::string> orla_id;
  FileTaskTypeSet tasks;
  std::optional<std::string> type;
  std::optional<std::string> payload;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("uuid", self.uuid, ai_service_common::record::Required{});
    v("uuid_type", self.uuid_type, ai_service_common::record::Required{});
    v("orla_id", self.orla_id);
    v("tasks", self.tasks);
    v("type", self.type);
    v("payload", self.payload);
  }

  // Adds every task kind of `other` to this record's kinds; returns how many were new.
  // Looks at no other field of either record.
  std::size_t update_task(const FileTaskBase& other);

  // Same file: equal uuid and uuid type.
  bool operator==(const FileTaskBase& other) const { return uuid == other.uuid && uuid_type == other.uuid_type; }
};

struct FileTask : FileTaskBase {
  static constexpr std::string_view record_name = "FileTask";

  std::optional<std::int64_t> sync_id;
  std::optional<std::string> file_path;
  // Which queuing of the file this entry is, so that an entry removed and queued again is
  // told from the one it replaces. Held in memory only (not a field of the record): the
  // queue numbers the entries it creates from 1, entries loaded from its file have 0.
  std::uint64_t queued_serial = 0;

  FileTask() = default;
  // A queue record of a posted file task: its six fields, no sync id and no path yet.
  explicit FileTask(const FileTaskBase& base) : FileTaskBase(base) {}

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    FileTaskBase::fields(self, v);
    v("sync_id", self.sync_id);
    v("file_path", self.file_path);
  }
};

// Hash of a file's identity (uuid and uuid type), for any type derived from FileTaskBase.
struct FileTaskHash {
  std::size_t operator()(const FileTaskBase& file) const noexcept;
};

// Files in insertion order, one entry per file (see Identity above).
template <class T = FileTaskBase>
using FileTaskSet = ai_service_common::record::OrderedSet<T, FileTaskHash>;

}  // namespace ai_service::models

template <>
struct std::hash<ai_service::models::FileTaskBase> : ai_service::models::FileTaskHash {};
template <>
struct std::hash<ai_service::models::FileTask> : ai_service::models::FileTaskHash {};
