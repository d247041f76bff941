/*
 * Covers the task record and its file names: the defaults of a new record, the stored JSON form,
 * the values that reading refuses, and the mapping between ids and file names. The stored form is
 * checked by reading a literal file text and writing it back, first unchanged and then with extra
 * keys, a repeated file and a missing timestamp. Timestamps taken from the clock are checked
 * against a time taken before the call, or removed or replaced before texts are compared.
 */
#include "ai_service/models/task_info.h"

#include "ai_service_common/models/test_support.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::Timestamp;
using ai_service_common::record::to_json;

TEST(TaskInfoTest, NewRecordDefaults) {
  const auto before = Timestamp::now();
  TaskInfo a;
  const TaskInfo b;
  const auto after = Timestamp::now();
  ASSERT_TRUE(a.last_update_timestamp);
  // The three comparisons together give before <= a <= b <= after, which holds only if each record
  // takes its own time at creation. Equal times pass, since the clock may not advance between two
  // records.
  EXPECT_LE(before, *a.last_update_timestamp);
  EXPECT_LE(*b.last_update_timestamp, after);
  EXPECT_LE(*a.last_update_timestamp, *b.last_update_timestamp);

  Json json = to_json(a);
  // This value changes with every run, so it goes before the rest is compared as exact text.
  json.erase("last_update_timestamp");
  EXPECT_EQ(dump_compact(json),
            R"({"task_id":null,"task_type":"dummy_task","task_params":{},"files":[],"status":"not_started",)"
            R"("start_timestamp":null})");

  // Changing one record must not show in another: the default map and file set belong to each
  // record alone.
  a.task_params["k"] = 1;
  a.files.insert(FileTaskBase{.uuid = "x", .uuid_type = UuidType::PATH});
  EXPECT_TRUE(b.task_params.empty());
  EXPECT_TRUE(b.files.empty());
}

TEST(TaskInfoTest, TaskFileRoundTripsToTheSameBytes) {
  // The parameter keys stand as "z" before "a" and the files as "b" before "a", so any sorting on
  // the way through would change the bytes. The nested null, the unescaped "é" and the six-digit
  // fractions must survive as well.
  const std::string stored = R"({
    "task_id": "0c0f9c1e-7a0b-4d0e-9a55-0d4c2f3e5b61",
    "task_type": "ocr_task",
    "task_params": {
        "z": [
            1,
            {
                "b": null,
                "a": "é"
            }
        ],
        "a": 2
    },
    "files": [
        {
            "uuid": "b",
            "uuid_type": "generated_file_path",
            "orla_id": null,
            "tasks": [
                "image_ocr"
            ],
            "type": null,
            "payload": null
        },
        {
            "uuid": "a",
            "uuid_type": "path",
            "orla_id": "o",
            "tasks": [],
            "type": "pdf",
            "payload": "x"
        }
    ],
    "status": "in_progress",
    "start_timestamp": "2024-03-01T10:00:00.000001",
    "last_update_timestamp": "2024-03-01T10:00:02.500000"
})";
  const auto info = from_json_text<TaskInfo>(stored);
  EXPECT_EQ(dump_file_form(to_json(info)), stored);

  // Undeclared keys (a queue record's sync id and path among them) are gone; equal files
  // collapse; a stored record without "last_update_timestamp" takes the time of reading.
  Json extra = Json::parse(stored);
  extra["extra"] = true;
  extra["files"][0]["sync_id"] = 3;
  extra["files"][0]["file_path"] = "/p";
  // Same uuid and uuid type as the second stored file but different tasks. It still counts as
  // equal, which shows that tasks take no part in the comparison.
  extra["files"].push_back(Json{{"uuid", "a"}, {"uuid_type", "path"}, {"tasks", {"plain_text"}}});
  extra.erase("last_update_timestamp");
  const auto before = Timestamp::now();
  const auto read = from_json_text<TaskInfo>(extra.dump());
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_TRUE(read.files.items()[1].tasks.empty()) << "the first of two equal files stays";
  EXPECT_LE(before, *read.last_update_timestamp);
  Json written = to_json(read);
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_FALSE(written["files"][0].contains("sync_id"));
  // Reading filled in the current time. Putting the stored value back leaves the dropped keys and
  // the collapsed file as the only things that could make the texts differ.
  written["last_update_timestamp"] = "2024-03-01T10:00:02.500000";
  EXPECT_EQ(dump_file_form(written), stored);
}

TEST(TaskInfoTest, RefusedValues) {
  // Each text has one fault, paired with the path at which it must be reported. The first uses the
  // enumerator's name, which is refused because only the value "ocr_task" is read; the fourth
  // shows that a list position, here 0, is part of the path.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"task_type": "OCR_TASK"})", R"(["task_type"])"},
      {R"({"status": "cancelled"})", R"(["status"])"},
      {R"({"task_params": []})", R"(["task_params"])"},
      {R"({"files": [{"uuid": "a"}]})", R"(["files",0,"uuid_type"])"},
      {R"({"start_timestamp": "soon"})", R"(["start_timestamp"])"},
  };
  for (const auto& [text, loc] : cases) {
    const auto got = failures_of<TaskInfo>(text);
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_EQ(got[0].first, loc) << text;
  }
  // A space between date and time is accepted on reading, but the text form has a "T" and six
  // fraction digits.
  EXPECT_EQ(from_json_text<TaskInfo>(R"({"start_timestamp": "2024-03-01 10:00:00"})").start_timestamp->to_string(),
            "2024-03-01T10:00:00.000000");
}

TEST(TaskInfoTest, TypesAndFileNames) {
  // The count must be raised along with the enum and its entries table when a task type is added.
  EXPECT_EQ(ai_service_common::record::enum_entries<TaskType>().size(), 33u);
  EXPECT_EQ(to_string(TaskType::DOCUMENT_TASK_BASE), "document_task_base");
  EXPECT_EQ(to_json(TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK),
            "kestrova_content_extract_and_dispatch_task");
  EXPECT_EQ(ai_service_common::record::qualified_name(TaskProgressStatus::FAILED), "TaskProgressStatus.FAILED");

  EXPECT_EQ(task_file_name("task_", "abc"), "task_abc.json");
  EXPECT_EQ(task_id_from_file_name("task_", "task_abc.json"), "abc");
  // "task_.json", "task_abc" and "abc.json" have at most 10 characters and fail the length check;
  // "task_abc.json.tmp" fails on its extension and "job_abc.json" on its prefix.
  for (const char* other : {"task_.json", "task_abc.json.tmp", "task_abc", "job_abc.json", "abc.json"}) {
    EXPECT_FALSE(task_id_from_file_name("task_", other)) << other;
  }
  // An empty prefix matches every name, so all that stands before the extension is the id.
  EXPECT_EQ(task_id_from_file_name("", "x.json"), "x");
}

}  // namespace
}  // namespace ai_service::models
