/*
 * Checks the two static tables together: extension to file kind, then file kind to frontends and
 * task kinds. The expected sets are written out in full, so an edit to a row of either table
 * usually needs a matching edit here.
 */
#include "ai_service/models/file_task_support.h"
#include "ai_service/models/file_type.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::record::enum_value;
using ai_service_common::record::qualified_name;

TEST(FileTypeTest, ExtensionLookup) {
  using K = FileTypeEnum;
  // Case is ignored, but the rest must match exactly: a missing dot, a space on either side, a
  // double extension or an empty text all end as OTHER. ".csv" is listed under two kinds and must
  // give the earlier one, while ".yml" and ".doc" are in no row.
  const std::pair<const char*, K> cases[] = {
      {".jpg", K::IMAGE},    {".JPG", K::IMAGE},   {".Jpeg", K::IMAGE},      {".heic", K::IMAGE},
      {".tif", K::IMAGE},    {".cr2", K::IMAGE},   {".ico", K::IMAGE},       {".csv", K::MS_OFFICE},
      {".CSV", K::MS_OFFICE}, {".pdf", K::MS_OFFICE}, {".osheet", K::KESTROVA_OFFICE}, {".odp", K::OPEN_OFFICE},
      {".mkdn", K::PLAIN_TEXT}, {".azw3", K::EBOOK}, {".ts", K::VIDEO},       {".aiff", K::AUDIO},
      {".json", K::OTHER},   {".html", K::OTHER},  {".yaml", K::OTHER},      {".exe", K::OTHER},
      {".yml", K::OTHER},    {".doc", K::OTHER},   {"jpg", K::OTHER},        {"", K::OTHER},
      {".tar.gz", K::OTHER}, {".gz", K::OTHER},    {" .jpg", K::OTHER},      {".jpg ", K::OTHER},
  };
  for (const auto& [extension, kind] : cases) {
    // The quotes in the message make an empty extension or a stray space visible.
    EXPECT_EQ(get_file_type_by_extension(extension), kind) << '"' << extension << '"';
  }
}

TEST(FileTypeTest, TableShapeAndValues) {
  const auto& table = supported_types();
  ASSERT_EQ(table.size(), 9u);
  EXPECT_EQ(table.begin()->first, FileTypeEnum::IMAGE);
  // 5 + 16 = 21 holds only while the plain and thumbnail lists share no extension, since the set
  // would keep a shared one once.
  EXPECT_EQ(table.at(FileTypeEnum::IMAGE).extension.size(), 21u);
  EXPECT_EQ(need_thumbnail_image_extensions().size(), 16u);
  for (const auto& extension : need_thumbnail_image_extensions()) {
    EXPECT_TRUE(table.at(FileTypeEnum::IMAGE).extension.contains(extension)) << extension;
  }
  // The display value and the qualified name are separate text forms; the value contains a space,
  // the name does not.
  EXPECT_EQ(enum_value(FileTypeEnum::MS_OFFICE), "MS Office");
  EXPECT_EQ(qualified_name(FileTypeEnum::IMAGE), "FileTypeEnum.IMAGE");
}

TEST(FileTaskSupportTest, FileKindsOfEachFrontend) {
  using F = ServiceFrontend;
  using K = FileTypeEnum;
  // Three of these kinds come from rows open to all four frontends; OPEN_OFFICE names QUORVA in
  // its own row.
  EXPECT_EQ(get_support_filetypes_by_frontend(F::QUORVA),
            (std::set<K>{K::IMAGE, K::MS_OFFICE, K::OPEN_OFFICE, K::PLAIN_TEXT}));
  EXPECT_EQ(get_support_filetypes_by_frontend(F::TESSEL),
            (std::set<K>{K::IMAGE, K::MS_OFFICE, K::PLAIN_TEXT, K::VIDEO, K::AUDIO}));
  EXPECT_EQ(get_support_filetypes_by_frontend(F::ROVOZO),
            (std::set<K>{K::IMAGE, K::MS_OFFICE, K::OPEN_OFFICE, K::PLAIN_TEXT, K::VIDEO, K::AUDIO}));
  // ONDREL is the only frontend with KESTROVA_OFFICE, and it lacks OPEN_OFFICE.
  EXPECT_EQ(get_support_filetypes_by_frontend(F::ONDREL),
            (std::set<K>{K::IMAGE, K::MS_OFFICE, K::KESTROVA_OFFICE, K::PLAIN_TEXT, K::VIDEO, K::AUDIO}));

  // The result is the caller's own copy, so adding EBOOK to it must not reach the shared table.
  auto changed = get_support_filetypes_by_frontend(F::QUORVA);
  changed.insert(K::EBOOK);
  EXPECT_FALSE(get_support_filetypes_by_frontend(F::QUORVA).contains(K::EBOOK)) << "each call returns a new set";
}

TEST(FileTaskSupportTest, TaskKindsPerFileKind) {
  using T = FileTaskType;
  const auto& table = file_type_to_file_task_types();
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table.count(FileTypeEnum::OTHER), 0u);
  EXPECT_EQ(table.at(FileTypeEnum::IMAGE).file_task_types, (FileTaskTypeSet{T::IMAGE_OCR, T::IMAGE_CAPTION}));
  // EBOOK keeps a row with two empty sets, so looking the kind up works and yields no work, unlike
  // OTHER, which has no row.
  EXPECT_TRUE(table.at(FileTypeEnum::EBOOK).support_frontends.empty());
  EXPECT_TRUE(table.at(FileTypeEnum::EBOOK).file_task_types.empty());
  const FileTaskTypeSet documents{T::DOCUMENT_TEXT, T::DOCUMENT_IMAGE_OCR, T::DOCUMENT_IMAGE_CAPTION};
  for (const auto kind : {FileTypeEnum::MS_OFFICE, FileTypeEnum::KESTROVA_OFFICE, FileTypeEnum::OPEN_OFFICE}) {
    EXPECT_EQ(table.at(kind).file_task_types, documents);
  }
  EXPECT_EQ(table.at(FileTypeEnum::PLAIN_TEXT).file_task_types, FileTaskTypeSet{T::PLAIN_TEXT});
  // A row's task kinds apply to every frontend it lists, so face recognition in the image row
  // would reach all four.
  for (const auto& [kind, info] : table) EXPECT_FALSE(info.file_task_types.contains(T::FACE_RECOGNITION));
}

}  // namespace
}  // namespace ai_service::models
