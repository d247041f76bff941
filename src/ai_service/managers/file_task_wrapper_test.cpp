/*
 * Checks what a FileTaskWrapper answers about one file: cache id and folder, path, extension, kind
 * and index uuid. The first cases need no queue, because those answers come from the record's own
 * fields or from a generated file's path. The QueuedWrapperTest cases add a file to a real
 * FileQueueManager over a temporary folder and take the wrapper from it, so path and sync id
 * lookups go through the queue and, for desktop files, on to a scripted client. Some of them
 * depend on call order, since they count client calls or log messages.
 */
#include "ai_service/managers/file_task_wrapper.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/uuid_utils.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_file_info_source.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace ai_service::managers {
namespace {

namespace fs = std::filesystem;
using ai_service_common::utils::LogLevel;
using models::FileTaskType;
using models::FileTypeEnum;
using models::UuidType;
using testing::file_task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kTmpJpgUuid5 = "dcc8515f-82d4-52f9-809b-df0cc15b26fc";  // uuid5(DNS, "/tmp/a.jpg")

// One text gives three forms of id. For /tmp/a.jpg, PATH gives the hash after f_,
// KESTROVA_CONTENT_UUID the bare hash, and QUORVA_UUID the text itself. The gf_ prefix keeps a
// generated file apart from a client's file of the same path.
TEST(FileTaskWrapperTest, CacheIdFollowsTheUuidType) {
  const struct {
    UuidType type;
    std::string expected;
  } cases[] = {
      {UuidType::PATH, "f_" + std::string(kTmpJpgUuid5)},
      {UuidType::TESSEL_NFS_UUID, "f_" + std::string(kTmpJpgUuid5)},
      {UuidType::GENERATED_FILE_PATH, "gf_" + std::string(kTmpJpgUuid5)},
      {UuidType::KESTROVA_CONTENT_UUID, std::string(kTmpJpgUuid5)},
      {UuidType::QUORVA_UUID, "/tmp/a.jpg"},
      {UuidType::TESSEL_UUID, "/tmp/a.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTaskWrapper(file_task("/tmp/a.jpg", c.type)).get_file_uuid(), c.expected)
        << ai_service_common::record::qualified_name(c.type);
  }
  // Another spelling of one path is another file for the cache.
  EXPECT_NE(FileTaskWrapper(file_task("/tmp/A.jpg", UuidType::PATH)).get_file_uuid(),
            FileTaskWrapper(file_task("/tmp/a.jpg", UuidType::PATH)).get_file_uuid());
}

// The orla id becomes a folder between the root and the cache id: 123 in A lands in
// /srv/cache/A/123. A missing id and an empty one both drop that level.
TEST(FileTaskWrapperTest, CacheFolderHasAnOrlaLevelOnlyForANonEmptyOrlaId) {
  const fs::path root = "/srv/cache";
  EXPECT_EQ(FileTaskWrapper(file_task("123", UuidType::QUORVA_UUID, {}, "A")).get_file_cache_path(root),
            "/srv/cache/A/123");
  EXPECT_EQ(FileTaskWrapper(file_task("123", UuidType::QUORVA_UUID)).get_file_cache_path(root), "/srv/cache/123");
  EXPECT_EQ(FileTaskWrapper(file_task("123", UuidType::QUORVA_UUID, {}, "")).get_file_cache_path(root),
            "/srv/cache/123");
  EXPECT_EQ(FileTaskWrapper(file_task("/tmp/a.jpg", UuidType::PATH, {}, "A")).get_file_cache_path("/srv/cache/"),
            fs::path("/srv/cache/A") / ("f_" + std::string(kTmpJpgUuid5)));
}

// Uuids that are used unhashed could lead out of the file's own folder through a separator or a
// dot name, so such text raises invalid_argument. The orla id is used as it stands even beside a
// hashed uuid, which is why the PATH rows are refused although their uuid gives a plain name.
TEST(FileTaskWrapperTest, CacheFolderRefusesClientTextThatIsNotOneFolderName) {
  const struct {
    UuidType type;
    // The row with a NUL passes the length 3, because a string built from the bare literal would
    // end at the NUL and hold just "a", which is a valid folder name.
    std::string uuid;
    std::optional<std::string> orla_id;
  } refused[] = {
      {UuidType::QUORVA_UUID, "../B/123", "A"},  // would read the results of B/123
      {UuidType::QUORVA_UUID, "B/123", std::nullopt},
      {UuidType::QUORVA_UUID, "..", std::nullopt},
      {UuidType::QUORVA_UUID, ".", std::nullopt},
      {UuidType::QUORVA_UUID, "", std::nullopt},
      {UuidType::QUORVA_UUID, "/etc", std::nullopt},
      {UuidType::TESSEL_UUID, "a\\b", std::nullopt},
      {UuidType::TESSEL_UUID, std::string("a\0b", 3), std::nullopt},
      {UuidType::PATH, "/tmp/a.jpg", ".."},
      {UuidType::PATH, "/tmp/a.jpg", "."},
      {UuidType::PATH, "/tmp/a.jpg", "A/B"},
      {UuidType::PATH, "/tmp/a.jpg", "/abs"},
      {UuidType::GENERATED_FILE_PATH, "/tmp/a.jpg", "..\\x"},
  };
  for (const auto& c : refused) {
    // Built outside EXPECT_THROW, because construction must accept the text; the refusal belongs
    // to get_file_cache_path.
    const FileTaskWrapper file(file_task(c.uuid, c.type, {}, c.orla_id));
    EXPECT_THROW(file.get_file_cache_path("/srv/cache"), std::invalid_argument)
        << c.uuid << " in " << c.orla_id.value_or("None");
  }
  // A generated or path uuid is hashed into one name, whatever it holds.
  EXPECT_NO_THROW(FileTaskWrapper(file_task("../../x", UuidType::PATH)).get_file_cache_path("/srv/cache"));
}

// Path, extension and kind are worked out from the given path, and the sync id is 0. The index
// uuid and a change of path are refused with invalid_argument.
TEST(FileTaskWrapperTest, GeneratedFileAnswersFromItsOwnPathWithoutAQueue) {
  const auto frame = FileTaskWrapper::from_file_path("/cache/video/frame_1.jpg");
  EXPECT_EQ(frame.uuid_type, UuidType::GENERATED_FILE_PATH);
  EXPECT_FALSE(frame.orla_id.has_value());
  EXPECT_TRUE(frame.tasks.empty());
  EXPECT_EQ(frame.sync_id(), 0);
  EXPECT_EQ(frame.file_path(), "/cache/video/frame_1.jpg");
  EXPECT_EQ(frame.file_extension(), ".jpg");
  EXPECT_EQ(frame.get_file_type(), FileTypeEnum::IMAGE);
  EXPECT_EQ(frame.get_file_cache_path("/c"),
            fs::path("/c") / ("gf_" + ai_service_common::utils::uuid5(ai_service_common::utils::kNamespaceDns,
                                                                       "/cache/video/frame_1.jpg")
                                          .str()));
  // A try block instead of EXPECT_THROW lets the message be compared too; ADD_FAILURE is reached
  // when nothing is raised.
  try {
    (void)frame.get_index_uuid();
    ADD_FAILURE() << "index uuid of a generated file";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot get index uuid for generated file path");
  }
  try {
    frame.set_file_path("/x.png");
    ADD_FAILURE() << "path of a generated file set";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot set file path for generated file path");
  }
}

// The last dot of the last component starts the extension, unless it is that component's first or
// last character: archive.tar.gz gives .gz, while .profile and "name." give nothing. The dot in
// /old.data/readme belongs to a folder and does not count. Letter case is kept.
TEST(FileTaskWrapperTest, ExtensionIsTakenFromTheLastComponentOnly) {
  const struct {
    std::string path;
    std::string extension;
  } cases[] = {
      {"/docs/report.PDF", ".PDF"}, {"/docs/Report.DOCX", ".DOCX"}, {"archive.tar.gz", ".gz"},
      {"/home/.profile", ""},       {"/home/name.", ""},             {"/old.data/readme", ""},
      {"README", ""},               {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTaskWrapper::from_file_path(c.path).file_extension(), c.extension) << c.path;
  // The kind lookup ignores letter case.
  EXPECT_EQ(FileTaskWrapper::from_file_path("/docs/Report.DOCX").get_file_type(), FileTypeEnum::MS_OFFICE);
  EXPECT_EQ(FileTaskWrapper::from_file_path("/docs/README").get_file_type(), FileTypeEnum::OTHER);
}

// Identity is uuid plus uuid_type: a and b differ in tasks and orla id, yet compare equal and must
// hash alike for use in hash containers.
TEST(FileTaskWrapperTest, RecordFormAndIdentityAreTheFileTasks) {
  const FileTaskWrapper a(file_task("u", UuidType::PATH, {FileTaskType::IMAGE_OCR}, "A"));
  const FileTaskWrapper b(file_task("u", UuidType::PATH, {FileTaskType::PLAIN_TEXT}, "B"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FileTaskWrapper>{}(a), std::hash<FileTaskWrapper>{}(b));
  EXPECT_NE(a, FileTaskWrapper(file_task("u", UuidType::TESSEL_NFS_UUID)));
  EXPECT_EQ(ai_service_common::record::dump_compact(ai_service_common::record::to_json(a)),
            R"({"uuid":"u","uuid_type":"path","orla_id":"A","tasks":["image_ocr"],"type":null,"payload":null})");
  // sync_id and file_path are not part of the written form above, but a record that carries them,
  // and lacks orla_id and tasks, must still load.
  const auto read = ai_service_common::record::from_json<FileTaskWrapper>(
      ai_service_common::record::Json::parse(R"({"uuid":"u","uuid_type":"path","sync_id":3,"file_path":"/x"})"));
  EXPECT_EQ(read.uuid, "u");
  for (const auto type : {UuidType::QUORVA_UUID, UuidType::PATH, UuidType::GENERATED_FILE_PATH}) {
    EXPECT_TRUE(FileTaskWrapper(file_task("x.mp4", type)).need_thumbnail());
  }
}

// Members are destroyed in reverse order, so the folder, source and logger handed to queue_
// outlive it.
class QueuedWrapperTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScriptedFileInfoSource source_;
  testing::LogCapture log_;
  FileQueueManager queue_{dir_.path(), false, source_, log_.logger()};

  // Queues a copy of the file and returns the wrapper the queue makes for its uuid, so later
  // lookups reach this queue. The add must come first, since the result of get_file is
  // dereferenced at once.
  FileTaskWrapper queued(models::FileTaskBase file) {
    queue_.add_files(std::vector{file});
    return *queue_.get_file(file.uuid);
  }
};

TEST_F(QueuedWrapperTest, PathFileReadsItsUuidAsPath) {
  const auto file = queued(file_task("/docs/Report.DOCX", UuidType::PATH, {FileTaskType::DOCUMENT_TEXT}));
  EXPECT_EQ(file.file_path(), "/docs/Report.DOCX");
  EXPECT_EQ(file.sync_id(), 0);
  EXPECT_EQ(file.file_extension(), ".DOCX");
  EXPECT_EQ(file.get_file_type(), FileTypeEnum::MS_OFFICE);
  EXPECT_EQ(file.get_index_uuid(), "/docs/Report.DOCX");
}

// Without a path the extension is empty, the kind falls back to OTHER and the index uuid is the
// uuid itself.
TEST_F(QueuedWrapperTest, ContentFileHasNoKindUntilATaskSetsItsPath) {
  const auto file = queued(file_task("c-1", UuidType::KESTROVA_CONTENT_UUID, {FileTaskType::DOCUMENT_TEXT}));
  // Called once before the log is read, because ElementsAre accepts exactly the two messages of
  // this single lookup.
  EXPECT_EQ(file.file_extension(), "");
  // One warning from the queue, one from the wrapper.
  EXPECT_THAT(log_.messages(LogLevel::WARNING), ElementsAre("get_file_path: file_path is None for file_id=c-1",
                                                            "file_extension: file_path is None for uuid=c-1"));
  EXPECT_EQ(file.get_file_type(), FileTypeEnum::OTHER);
  EXPECT_EQ(file.get_index_uuid(), "c-1");
  // Another wrapper of the same file sees the path at once.
  queue_.get_file("c-1")->set_file_path("/cache/c-1/raw/photo.jpg");
  EXPECT_EQ(file.get_file_type(), FileTypeEnum::IMAGE);
  EXPECT_EQ(file.sync_id(), 0);
}

// The index uuid of an NFS file follows its current path, which starts as the uuid. The wrapper
// can be const because the new path is stored in the queue, not in the wrapper.
TEST_F(QueuedWrapperTest, NfsFileIsIndexedUnderItsPath) {
  const auto file = queued(file_task("/nfs/share/a.txt", UuidType::TESSEL_NFS_UUID, {FileTaskType::PLAIN_TEXT}));
  EXPECT_EQ(file.get_index_uuid(), "/nfs/share/a.txt");
  file.set_file_path("/cache/converted.txt");
  EXPECT_EQ(file.get_index_uuid(), "/cache/converted.txt");
}

// A failure is not remembered: once the source answers, the same wrapper succeeds.
TEST_F(QueuedWrapperTest, DesktopFileAsksTheClientOnceAndPassesItsFailureOn) {
  source_.set_failing(true);
  const auto file = queued(file_task("123", UuidType::QUORVA_UUID, {FileTaskType::IMAGE_OCR}, "A"));
  try {
    (void)file.get_file_type();
    ADD_FAILURE() << "no failure";
  } catch (const exceptions::FileIndexError& e) {
    EXPECT_EQ(e.error_code(), models::FileIndexStatus::API_GET_FILE_INFO_FAILED);
    EXPECT_STREQ(e.what(), "Failed to get file data for 123 in A");
  }
  source_.set_failing(false);
  source_.answer("123", {"/Users/a/IMG_1.HEIC", 42});
  EXPECT_EQ(file.sync_id(), 42);
  EXPECT_EQ(file.file_extension(), ".HEIC");
  EXPECT_EQ(file.get_index_uuid(), "123");
  // The two calls are the failed one from get_file_type and the successful one from sync_id. The
  // extension then comes from the stored answer, and the index uuid needs no client.
  EXPECT_EQ(source_.calls("123"), 2);
}

// A TESSEL_UUID file can be queued and has an index uuid, but its sync id lookup raises. The
// generated file is looked up through the queue by uuid, because a wrapper of that type answers
// without the queue.
TEST_F(QueuedWrapperTest, UnsupportedUuidTypesFailTheirLookups) {
  const auto tessel = queued(file_task("t-1", UuidType::TESSEL_UUID, {FileTaskType::IMAGE_OCR}));
  EXPECT_THROW((void)tessel.sync_id(), ai_service_common::exceptions::NotImplementedError);
  EXPECT_EQ(tessel.get_index_uuid(), "t-1");
  // A client may post a generated uuid type; the queue cannot resolve it.
  try {
    (void)queue_.get_file_sync_id(queued(file_task("/g.png", UuidType::GENERATED_FILE_PATH)).uuid);
    ADD_FAILURE() << "resolved a generated file";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid uuid_type: UuidType.GENERATED_FILE_PATH");
  }
}

// Path and sync id are looked up in the queue, so they raise out_of_range after the delete. The
// cache folder needs just the uuid, type and orla id that the wrapper carries.
TEST_F(QueuedWrapperTest, WrapperOfARemovedFileStillNamesItsCacheFolder) {
  const auto file = queued(file_task("/docs/a.pdf", UuidType::PATH, {FileTaskType::DOCUMENT_TEXT}));
  queue_.delete_file(file.uuid);
  EXPECT_THROW((void)file.sync_id(), std::out_of_range);
  EXPECT_THROW((void)file.file_path(), std::out_of_range);
  EXPECT_THROW(file.set_file_path("/x"), std::out_of_range);
  EXPECT_NO_THROW((void)file.get_file_cache_path("/c"));
}

}  // namespace
}  // namespace ai_service::managers
