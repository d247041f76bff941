/*
 * Checks how held kinds are subtracted from one file and from a whole record. A table drives the
 * single-file form, with a new HeldFiles for each case that is filled from that case's holds. The
 * second test runs the record form over one held and one unheld file.
 */
#include "ai_service/scheduler/held_files.h"

#include "tests/support/file_tasks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ai_service::scheduler {
namespace {

using models::FileTaskType;
using models::FileTaskTypeSet;

models::TaskInfo record_of(const std::vector<FileTaskTypeSet>& holds) {
  models::TaskInfo record;
  for (const auto& kinds : holds) record.files.insert(ai_service::testing::path_task("/data/f.png", kinds));
  return record;
}

TEST(HeldFilesTest, WhatIsLeftOfAFileAfterTheKindsStoredRecordsHold) {
  struct Case {
    const char* name;
    std::vector<FileTaskTypeSet> holds;  // one record per entry, each holding /data/f.png
    FileTaskTypeSet asked;
    // The two empty outcomes differ: nullopt says nothing is left to do, while an empty set says
    // the whole file is still asked for.
    std::optional<FileTaskTypeSet> left;
  };
  const FileTaskTypeSet ocr{FileTaskType::IMAGE_OCR};
  const FileTaskTypeSet caption{FileTaskType::IMAGE_CAPTION};
  const FileTaskTypeSet both{FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION};
  const Case cases[] = {
      {"not held", {}, both, both},
      {"one kind held", {ocr}, both, caption},
      {"every kind held", {ocr, caption}, both, std::nullopt},
      {"held without kinds: the whole file", {FileTaskTypeSet{}}, both, std::nullopt},
      // A hold of the whole file stays whole beside a hold of some kinds.
      {"whole and some kinds", {FileTaskTypeSet{}, ocr}, caption, std::nullopt},
      // Asked without kinds: only a hold of the whole file takes it.
      {"asked whole, some kinds held", {ocr}, FileTaskTypeSet{}, FileTaskTypeSet{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldFiles held;
    // One record per hold, so the kinds are merged by HeldFiles::add across records and not by the
    // file set of a single record.
    for (const auto& kinds : c.holds) held.add(record_of({kinds}));
    const auto left = held.remainder(ai_service::testing::path_task("/data/f.png", c.asked));
    // Ends the test on a mismatch, so c.left is dereferenced below only when it holds a value.
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_EQ(left->tasks, *c.left);
    }
  }
}

TEST(HeldFilesTest, ARecordKeepsOnlyTheFilesWithSomethingLeft) {
  HeldFiles held;
  models::TaskInfo stored;
  stored.files.insert(ai_service::testing::path_task("/data/a.png", {FileTaskType::IMAGE_OCR}));
  held.add(stored);
  models::TaskInfo follow_up;
  follow_up.task_type = models::TaskType::OCR_TASK;
  // This entry asks for exactly the kind already held and drops out; b.png was never held and
  // passes through unchanged.
  follow_up.files.insert(ai_service::testing::path_task("/data/a.png", {FileTaskType::IMAGE_OCR}));
  follow_up.files.insert(ai_service::testing::path_task("/data/b.png", {FileTaskType::IMAGE_OCR}));

  const models::TaskInfo left = held.remainder(follow_up);

  EXPECT_EQ(left.task_type, models::TaskType::OCR_TASK);
  ASSERT_EQ(left.files.size(), 1u);
  EXPECT_EQ(left.files.begin()->uuid, "/data/b.png");
}

}  // namespace
}  // namespace ai_service::scheduler
