/*
 * Finds a file's kind from its extension. One table, built on first use, holds a set of extensions
 * per kind, and the lookup walks its rows in order, so moving a row can change the answer for an
 * extension listed twice. The image row also takes in the whole thumbnail list.
 */
#include "ai_service/models/file_type.h"

#include <algorithm>
#include <cctype>

namespace ai_service::models {
namespace {

using ai_service_common::record::EnumKeyMap;

EnumKeyMap<FileTypeEnum, FileSupportInfo>* build_supported_types() {
  ExtensionSet image{".jpg", ".jpeg", ".png", ".gif", ".bmp"};
  // Five plain formats plus the 16 of the thumbnail list make 21; an extension added there becomes
  // an image here too.
  image.insert_all(need_thumbnail_image_extensions());
  auto* table = new EnumKeyMap<FileTypeEnum, FileSupportInfo>();
  auto row = [&](FileTypeEnum kind, ExtensionSet extensions) { (*table)[kind] = FileSupportInfo{std::move(extensions)}; };
  row(FileTypeEnum::IMAGE, std::move(image));
  row(FileTypeEnum::MS_OFFICE, {".docx", ".xlsx", ".pptx", ".csv", ".pdf"});
  row(FileTypeEnum::KESTROVA_OFFICE, {".odoc", ".oslides", ".osheet"});
  row(FileTypeEnum::OPEN_OFFICE, {".odt", ".odp", ".ods"});
  row(FileTypeEnum::PLAIN_TEXT, {".txt", ".md", ".markdown", ".mdown", ".mkdn"});
  row(FileTypeEnum::EBOOK, {".epub", ".azw3", ".mobi"});
  row(FileTypeEnum::VIDEO, {".mp4", ".mkv", ".avi", ".mov", ".webm", ".m4v", ".mpg", ".mpeg", ".wmv", ".flv", ".ts"});
  row(FileTypeEnum::AUDIO, {".mp3", ".wav", ".m4a", ".flac", ".aac", ".ogg", ".wma", ".aiff"});
  // A lookup gives OTHER for unlisted extensions as well, and ".csv" is caught earlier by the
  // MS_OFFICE row.
  row(FileTypeEnum::OTHER, {".html", ".rtf", ".csv", ".json", ".xml", ".yaml"});
  return table;
}

}  // namespace

const ExtensionSet& need_thumbnail_image_extensions() {
  static const ExtensionSet& extensions = *new ExtensionSet{
      ".heic", ".heif", ".tif", ".tiff", ".webp", ".ico", ".raw", ".dng",
      ".cr2",  ".nef",  ".arw", ".orf",  ".pef",  ".raf", ".rw2", ".sr2",
  };
  return extensions;
}

const EnumKeyMap<FileTypeEnum, FileSupportInfo>& supported_types() {
  static const auto& table = *build_supported_types();
  return table;
}

FileTypeEnum get_file_type_by_extension(std::string_view extension) {
  // The table match is exact, so a copy is lowered first; going through unsigned char keeps bytes
  // above 127 within what std::tolower accepts.
  std::string lowered(extension);
  // Byte-wise ASCII lower-casing: every extension of the table is ASCII.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [kind, info] : supported_types()) {
    if (info.extension.contains(lowered)) return kind;
  }
  return FileTypeEnum::OTHER;
}

}  // namespace ai_service::models
