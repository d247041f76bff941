// File kinds and the extension table: which kind a file is, found from the extension of its
// path, decides which stages it goes through.
//
// Thread safety: the tables are built once, on first use, and never change; every function
// here may be called from any thread.
#pragma once

#include "ai_service_common/record/enum_key_map.h"
#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>

namespace ai_service::models {

// A file kind. Written as its display value ("MS Office"); no text form of its own:
// messages write the qualified name (`FileTypeEnum.IMAGE`).
enum class FileTypeEnum {
  IMAGE,
  MS_OFFICE,
  KESTROVA_OFFICE,
  OPEN_OFFICE,
  PLAIN_TEXT,
  EBOOK,
  VIDEO,
  AUDIO,
  OTHER,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::FileTypeEnum> {
  using E = ai_service::models::FileTypeEnum;
  static constexpr std::string_view type_name = "FileTypeEnum";
  static constexpr std::array entries{
      EnumEntry<E>{E::IMAGE, "IMAGE", "Image"},
      EnumEntry<E>{E::MS_OFFICE, "MS_OFFICE", "MS Office"},
      EnumEntry<E>{E::KESTROVA_OFFICE, "KESTROVA_OFFICE", "Kestrova Office"},
      EnumEntry<E>{E::OPEN_OFFICE, "OPEN_OFFICE", "Open Office"},
      EnumEntry<E>{E::PLAIN_TEXT, "PLAIN_TEXT", "Plain Text"},
      EnumEntry<E>{E::EBOOK, "EBOOK", "Ebook"},
      EnumEntry<E>{E::VIDEO, "VIDEO", "Video"},
      EnumEntry<E>{E::AUDIO, "AUDIO", "Audio"},
      EnumEntry<E>{E::OTHER, "OTHER", "Other"},
  };
};

namespace ai_service::models {

using ExtensionSet = ai_service_common::record::OrderedSet<std::string>;

// The file-name extensions of one file kind, lower case with their leading dot.
struct FileSupportInfo {
  static constexpr std::string_view record_name = "FileSupportInfo";

  ExtensionSet extension;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("extension", self.extension, ai_service_common::record::Required{});
  }
};

// NEED_THUMBNAIL_IMAGE_EXTENSIONS: the 16 image extensions that need a thumbnail to be read
// (".heic", ".tif", raw camera formats, ...); part of the IMAGE row of the table.
const ExtensionSet& need_thumbnail_image_extensions();

// SUPPORTED_TYPES: file kind -> its extensions, nine rows in a fixed order that decides the
// lookup (".csv" stands in the MS_OFFICE and OTHER rows and is an MS_OFFICE file). Lives for
// the whole process.
const ai_service_common::record::EnumKeyMap<FileTypeEnum, FileSupportInfo>& supported_types();

// The kind of a file by its extension (with its leading dot, as taken from the path): the
// first row of the table holding the lower-cased text exactly, else OTHER. Never fails.
FileTypeEnum get_file_type_by_extension(std::string_view extension);

}  // namespace ai_service::models
