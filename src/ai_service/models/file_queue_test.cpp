/*
 * Takes queue and reply records through their JSON form and back, comparing whole strings so that
 * field order and null fields count too. The default capacity sits in a function-level static,
 * fixed by its first read in a process, so the cases that assert it run in child processes with
 * settings of their own. The other cases compare only capacities written in their own input.
 */
#include "ai_service/models/file_queue.h"

#include "ai_service_common/models/test_support.h"
#include "tests/support/settings_sandbox.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::dump_file_form;
using ai_service_common::record::from_json_text;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;

TEST(FileQueueTest, QueueFileRoundTripsInQueueOrder) {
  // "b" stands before "a", so a queue sorted by key would fail the comparison; the capacity of -3
  // shows that reading applies no lower bound.
  const std::string stored = R"({
    "files": {
        "b": {
            "uuid": "b",
            "uuid_type": "quorva_uuid",
            "orla_id": "o",
            "tasks": [
                "image_ocr",
                "face_recognition"
            ],
            "type": null,
            "payload": null,
            "sync_id": 12,
            "file_path": "/d/b.jpg"
        },
        "a": {
            "uuid": "a",
            "uuid_type": "path",
            "orla_id": null,
            "tasks": [],
            "type": null,
            "payload": null,
            "sync_id": null,
            "file_path": null
        }
    },
    "max_queue_size": -3
})";
  auto queue = from_json_text<FileQueue>(stored);
  EXPECT_EQ(dump_file_form(to_json(queue)), stored);
  // The key exists already, so this changes the entry in place: its kinds grow from none to one.
  queue.files["a"].update_task(FileTaskBase{.uuid = "a", .uuid_type = UuidType::PATH, .tasks = {FileTaskType::PLAIN_TEXT}});
  EXPECT_EQ(queue.files.begin()->first, "b") << "a file that gains task kinds keeps its place";

  // Unknown keys, at the top and inside an entry, are dropped on reading, so the output equals the
  // stored text again.
  Json extra = Json::parse(stored);
  extra["version"] = 1;
  extra["files"]["b"]["priority"] = 5;
  EXPECT_EQ(dump_file_form(to_json(from_json_text<FileQueue>(extra.dump()))), stored);

  // Null is refused for both fields, a number in quotes is not converted, and an entry without its
  // required uuid_type fails the whole queue.
  for (const char* bad : {R"({"files": null})", R"({"max_queue_size": null})", R"({"max_queue_size": "10"})",
                          R"({"files": {"a": {"uuid": "a"}}})"}) {
    EXPECT_FALSE(failures_of<FileQueue>(bad).empty()) << bad;
  }
}

TEST(FileQueueTest, AlreadyQueuedDataListsWholeQueueRecords) {
  FilesAlreadyQueued data;
  // Built through the explicit FileTask constructor, which leaves sync_id and file_path unset;
  // both are still written, as null.
  data.files_already_queued.emplace_back(
      FileTaskBase{.uuid = "x", .uuid_type = UuidType::PATH, .tasks = {FileTaskType::IMAGE_OCR}});
  EXPECT_EQ(dump_compact(to_json(data)),
            R"({"files_already_queued":[{"uuid":"x","uuid_type":"path","orla_id":null,"tasks":["image_ocr"],)"
            R"("type":null,"payload":null,"sync_id":null,"file_path":null}]})");
  EXPECT_EQ(failures_of<FilesAlreadyQueued>("{}").at(0).first, R"(["files_already_queued"])");
}

// The default capacity is read once per process: each case runs in a freshly started copy
// of this test program, where nothing has read it yet.
TEST(FileQueueDeathTest, DefaultCapacityIsTheSettingReadOnce) {
  // This style starts the program anew for the child; a plain fork would inherit a capacity that
  // an earlier case had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The inner braces end the sandbox's life before std::exit, which does not run destructors of
  // local objects.
  EXPECT_EXIT(
      {
        {
          testing::SettingsSandbox sandbox;
          std::fprintf(stderr, "queue %s\n", dump_compact(to_json(FileQueue{})).c_str());
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), R"(queue \{"files":\{\},"max_queue_size":64\})");

  // The stored 10 wins over the setting; the queue without a value takes 128; the change to 5
  // comes after the first read, so the last queue still gets 128.
  EXPECT_EXIT(
      {
        {
          testing::SettingsSandbox sandbox;
          sandbox.set_env("MAX_QUEUE_SIZE", "128");
          const auto stored = from_json_text<FileQueue>(R"({"files": {}, "max_queue_size": 10})");
          const auto without = from_json_text<FileQueue>(R"({"files": {}})");
          sandbox.set_env("MAX_QUEUE_SIZE", "5");
          std::fprintf(stderr, "capacities %lld %lld %lld\n", static_cast<long long>(stored.max_queue_size),
                       static_cast<long long>(without.max_queue_size), static_cast<long long>(FileQueue{}.max_queue_size));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "capacities 10 128 128");
}

}  // namespace
}  // namespace ai_service::models
