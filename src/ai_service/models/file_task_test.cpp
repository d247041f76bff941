/*
 * Pins down what makes two file tasks the same file, how task kinds merge, and the JSON that
 * clients and the queue file exchange. Failure cases compare the full list of locations and
 * messages, so changing an enum value, the order of the fields or the wording of an error shows up
 * here.
 */
#include "ai_service/models/file_task.h"

#include "ai_service_common/models/test_support.h"
#include "tests/support/file_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_map>

namespace ai_service::models {
namespace {

using ai_service::testing::file_task;
using ai_service_common::models::testing::failures_of;
using ai_service_common::models::testing::round_trip;
using ai_service_common::record::dump_compact;
using ai_service_common::record::from_json_text;
using ai_service_common::record::qualified_name;
using ai_service_common::record::to_json;

TEST(FileTaskTest, SameFileByUuidAndUuidTypeOnly) {
  // The queued record is given different values from the posted one in the other fields, so
  // equality below can rest only on uuid and uuid_type.
  FileTask queued{file_task("a", UuidType::PATH, {FileTaskType::IMAGE_OCR})};
  queued.orla_id = "o1";
  queued.type = "pdf";
  queued.payload = "p";
  queued.sync_id = 4;
  queued.file_path = "/x/a";
  const FileTaskBase posted = file_task("a", UuidType::PATH, {FileTaskType::DOCUMENT_TEXT});
  EXPECT_EQ(queued, posted);
  EXPECT_EQ(FileTaskHash{}(queued), FileTaskHash{}(posted));
  // Both std::hash specialisations inherit FileTaskHash; equal files must hash alike whichever of
  // the two types holds them.
  EXPECT_EQ(std::hash<FileTask>{}(queued), std::hash<FileTaskBase>{}(posted));
  EXPECT_NE(posted, file_task("a", UuidType::TESSEL_NFS_UUID));
  EXPECT_NE(posted, file_task("b", UuidType::PATH));

  // Three inserts leave two entries: the queued record equals the posted one and is turned away,
  // while the third has another uuid_type.
  FileTaskSet<> set;
  set.insert(posted);
  set.insert(queued);
  set.insert(file_task("a", UuidType::QUORVA_UUID));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.items()[0].tasks, FileTaskTypeSet{FileTaskType::DOCUMENT_TEXT}) << "the first entry stays";

  // Uses the default hash and equality, so the second write finds the first key and replaces its
  // value.
  std::unordered_map<FileTaskBase, int> by_file;
  by_file[posted] = 1;
  by_file[queued] = 2;
  EXPECT_EQ(by_file.size(), 1u);
}

TEST(FileTaskTest, UpdateTaskAddsKindsAndCountsTheNewOnes) {
  using T = FileTaskType;
  auto a = file_task("a", UuidType::PATH, {T::IMAGE_OCR});
  // The uuid differs here, yet the merge goes ahead: callers must match the files themselves
  // before merging.
  EXPECT_EQ(a.update_task(file_task("zzz", UuidType::QUORVA_UUID, {T::IMAGE_OCR})), 0u) << "other fields are not looked at";
  EXPECT_EQ(a.update_task(file_task("a", UuidType::PATH)), 0u);
  EXPECT_EQ(a.update_task(a), 0u);
  const auto other = file_task("a", UuidType::PATH, {T::IMAGE_OCR, T::IMAGE_CAPTION});
  // Of the two kinds offered, image_ocr is already present, so only image_caption counts.
  EXPECT_EQ(a.update_task(other), 1u);
  EXPECT_EQ(a.tasks, (FileTaskTypeSet{T::IMAGE_OCR, T::IMAGE_CAPTION}));
  EXPECT_EQ(other.tasks.size(), 2u);
}

TEST(FileTaskTest, JsonFormOfBaseAndQueueRecord) {
  // An unknown key is ignored, and an empty uuid passes because the field only has to be present.
  // The repeated image_ocr collapses, and the kinds come out in enum order, not input order,
  // because they live in a std::set.
  const auto base = from_json_text<FileTaskBase>(
      R"({"extra": 1, "tasks": ["image_caption", "image_ocr", "image_ocr"], "uuid": "", "uuid_type": "path"})");
  EXPECT_EQ(dump_compact(to_json(base)),
            R"({"uuid":"","uuid_type":"path","orla_id":null,"tasks":["image_ocr","image_caption"],)"
            R"("type":null,"payload":null})");
  // The queue record writes the base fields first, then its own two; queued_serial is not among
  // its fields and so does not appear.
  EXPECT_EQ(dump_compact(to_json(FileTask(base))),
            R"({"uuid":"","uuid_type":"path","orla_id":null,"tasks":["image_ocr","image_caption"],)"
            R"("type":null,"payload":null,"sync_id":null,"file_path":null})");
  // A sync_id of 0 must come back as 0 and not as null, and the payload stays one escaped string
  // although its text is itself JSON.
  const std::string full =
      R"({"uuid":"u","uuid_type":"kestrova_content_uuid","orla_id":"o","tasks":[],"type":"docx",)"
      R"("payload":"{\"k\":1}","sync_id":0,"file_path":"/p"})";
  EXPECT_EQ(round_trip<FileTask>(full), full);

  // A missing "tasks" gives each record its own empty set.
  auto one = from_json_text<FileTaskBase>(R"({"uuid": "a", "uuid_type": "path"})");
  const auto two = from_json_text<FileTaskBase>(R"({"uuid": "b", "uuid_type": "path"})");
  one.tasks.insert(FileTaskType::PLAIN_TEXT);
  EXPECT_TRUE(two.tasks.empty());
}

TEST(FileTaskTest, RefusesMissingFieldsWrongTypesAndMemberNames) {
  using Failures = std::vector<std::pair<std::string, std::string>>;
  const std::string uuid_types = "Input should be 'quorva_uuid', 'tessel_uuid', 'tessel_nfs_uuid', 'path', "
                                 "'generated_file_path' or 'kestrova_content_uuid'";
  // Only the lower-case value is accepted on input; the enum member's name is refused.
  EXPECT_EQ(failures_of<FileTaskBase>(R"({"uuid": "a", "uuid_type": "QUORVA_UUID"})"),
            (Failures{{R"(["uuid_type"])", uuid_types}}));
  EXPECT_TRUE(failures_of<FileTaskBase>(R"({"uuid": "a", "uuid_type": "quorva_uuid"})").empty());
  // Reading does not stop at the first problem: the failures come in field order, and one inside
  // the task list carries its index, here 0.
  EXPECT_EQ(failures_of<FileTaskBase>(R"({"uuid_type": null, "tasks": ["OCR"]})"),
            (Failures{{R"(["uuid"])", "Field required"},
                      {R"(["uuid_type"])", uuid_types},
                      {R"(["tasks",0])",
                       "Input should be 'image_ocr', 'image_caption', 'document_text', 'document_image_ocr', "
                       "'document_image_caption', 'plain_text', 'transcription', 'video_transcription', "
                       "'video_scene_caption', 'face_recognition' or 'unknown_task_type'"}}));
  // Nothing is converted: 5 is no string and "3" is no integer. The base fields report before
  // sync_id because FileTask visits them first.
  EXPECT_EQ(failures_of<FileTask>(R"({"uuid": 5, "uuid_type": "path", "sync_id": "3", "orla_id": 1})"),
            (Failures{{R"(["uuid"])", "Input should be a valid string"},
                      {R"(["orla_id"])", "Input should be a valid string"},
                      {R"(["sync_id"])", "Input should be a valid integer"}}));
}

TEST(FileTaskTest, TextForms) {
  EXPECT_EQ(to_string(FileTaskType::DOCUMENT_IMAGE_OCR), "document_image_ocr");
  // UuidType has no to_string, so its message form carries the type name and the member name, not
  // the value "path".
  EXPECT_EQ(qualified_name(UuidType::PATH), "UuidType.PATH");
  EXPECT_EQ(qualified_name(UuidType::QUORVA_UUID), "UuidType.QUORVA_UUID");
}

}  // namespace
}  // namespace ai_service::models
