/*
 * Checks how file statuses, failure details and task results are read, built and written. Statuses
 * travel as integers, and reading must refuse numbers in the gaps of the enum; a result's failure
 * list must accept bare file tasks next to full details.
 */
#include "ai_service/models/task_result.h"

#include "ai_service_common/models/test_support.h"

#include <gtest/gtest.h>

namespace ai_service::models {
namespace {

using ai_service_common::models::testing::failures_of;
using ai_service_common::record::dump_compact;
using ai_service_common::record::from_json_text;
using ai_service_common::record::to_json;

TEST(FileIndexStatusTest, ValuesWithTheirGaps) {
  EXPECT_EQ(from_json_text<FileFailureDetail>(R"({"file": {"uuid": "a", "uuid_type": "path"}, "status": 16})").status,
            FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(from_json_text<FileFailureDetail>(R"({"file": {"uuid": "a", "uuid_type": "path"}, "status": 255})").status,
            FileIndexStatus::UNKNOWN_ERROR);
  // 12 and 15 are the ends of the unassigned gap. The name of a status is refused, and so is 0.0,
  // although the integer 0 is valid.
  for (const char* bad : {"12", "15", "-1", "\"SUCCESS\"", "0.0"}) {
    const auto got =
        failures_of<FileFailureDetail>(std::string(R"({"file": {"uuid": "a", "uuid_type": "path"}, "status": )") + bad + "}");
    ASSERT_EQ(got.size(), 1u) << bad;
    EXPECT_EQ(got[0].second, "Input should be 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16 or 255") << bad;
  }
  EXPECT_EQ(to_json(FileIndexStatus::TASK_LEVEL_FAILED), 16);
}

TEST(TaskResultTest, FailedFileListMixesDetailsAndBareFileTasks) {
  const FileTaskBase a{.uuid = "a", .uuid_type = UuidType::PATH};
  const FileTaskBase b{.uuid = "b", .uuid_type = UuidType::PATH};
  // Each bare b becomes a detail through the implicit constructor of FileFailureDetail, which
  // fills in UNKNOWN_ERROR. Making that constructor explicit would stop this line from compiling.
  const TaskResult result{{FileFailureDetail(a, FileIndexStatus::CANCELLED), b, b}, true};
  ASSERT_EQ(result.failed_file_list.size(), 3u);
  EXPECT_EQ(result.failed_file_list[0].status, FileIndexStatus::CANCELLED);
  EXPECT_EQ(result.failed_file_list[1].status, FileIndexStatus::UNKNOWN_ERROR);
  EXPECT_EQ(result.failed_file_list[2].file.uuid, "b") << "repeats stay";
  EXPECT_EQ(dump_compact(to_json(TaskResult{{}, false})), R"({"failed_file_list":[],"success":false})");
}

TEST(TaskResultTest, DetailNeedsAFileTask) {
  // A map in a failure detail's own shape is not a file task.
  const auto got = failures_of<FileFailureDetail>(R"({"file": {"file": {"uuid": "a", "uuid_type": "path"}}})");
  // The inner map has neither uuid nor uuid_type, which gives two errors; its unknown key "file"
  // adds none.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, R"(["file","uuid"])");
  // The member's default of false does not stand in for a missing key when a result is read.
  EXPECT_EQ(failures_of<TaskResult>(R"({"failed_file_list": []})").at(0).first, R"(["success"])");
}

}  // namespace
}  // namespace ai_service::models
