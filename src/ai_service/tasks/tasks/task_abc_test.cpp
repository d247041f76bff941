/*
 * Exercises the shared run, the result readers, the resource hooks and the construction checks,
 * mostly through a task whose work each test replaces with a lambda. Tests prepare progress
 * entries, run the task, and then read back the record, the progress store, the metrics and the
 * log. The progress store and the metric profiles are shared between tests, so file ids carry the
 * test's name and metrics are compared with a reading taken beforehand.
 */
#include "ai_service/tasks/tasks/task_abc.h"

#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/tasks/tasks/dummy_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/profiler.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ai_service::tasks::tasks {
namespace {

using ai_service::testing::file_task;
using ai_service_common::utils::FileUtils;
using ai_service_common::utils::get_profiler;
using ai_service_common::utils::LogLevel;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskType;
using models::TaskType;
using models::UuidType;
using ::testing::HasSubstr;

// A task whose run does what the test scripts.
class ScriptedTask : public TaskABC {
 public:
  static const TaskClass& task_class() {
    static const TaskClassOf<ScriptedTask> cls("ScriptedTask", TaskType::OCR_TASK);
    return cls;
  }
  // Accepting a descriptor lets a test construct this task with one that has no task type.
  explicit ScriptedTask(models::TaskInfo& task_info, const TaskClass& cls = task_class()) : TaskABC(task_info, cls) {}

  // Unless a test replaces it, the work succeeds and reports no failed files.
  std::function<models::TaskResult(const models::TaskInfo&)> work = [](const models::TaskInfo&) {
    return models::TaskResult{{}, true};
  };
  std::vector<models::TaskInfo> get_new_subtasks() override { return {}; }

 protected:
  // Reads the member at call time, so work may be set after construction, and hands over the
  // record as the filter left it.
  models::TaskResult _run() override { return work(task_info_); }
};

// A class kind with a typed reader of two contents.
class TwoContentsClass : public TaskClass {
 public:
  using TaskClass::TaskClass;
  // Ignores the file, so no result file has to exist for a summary to be built from this class.
  models::IndexContents get_index_contents(const managers::FileTaskWrapper&) const override {
    models::IndexContents contents;
    contents.contents.resize(2);
    contents.contents[0].content = "a";
    contents.contents[1].content = "b";
    return contents;
  }
};

// Tests compare a value taken before the run with one taken after, because every test using
// ScriptedTask adds to the same profile.
double metric(const std::string& profile, const std::string& name) {
  return get_profiler(profile).profile().snapshot().get(name);
}

// Absent both when the store does not know the file and when it knows the file but not under this
// kind.
std::optional<models::FileProgress> progress_of(const std::string& uuid, FileTaskType kind) {
  const auto progresses = managers::get_file_progress_manager().get_file_progresses(uuid);
  if (!progresses || progresses->task_progress_map.count(kind) == 0) return std::nullopt;
  return progresses->task_progress_map.at(kind);
}

class TaskABCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ai_service::testing::service_folders();
    // Keeps one test's files apart from another's in the shared store: image("a") in the test
    // AFailingRunPassesItsErrorAndRecordsNoMetrics gets that name followed by "-a".
    prefix_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-";
  }

  // Gives the file exactly one kind, which is the form the progress store takes directly.
  models::FileTaskBase image(const std::string& name) {
    return file_task(prefix_ + name, UuidType::QUORVA_UUID, {FileTaskType::IMAGE_OCR});
  }

  std::string prefix_;
};

TEST_F(TaskABCTest, RunDropsCancelledAndFailedFilesKeepsGeneratedOnesAndSetsTheRestInProgress) {
  auto& progress = managers::get_file_progress_manager();
  const auto kept = image("kept");
  const auto cancelled = image("cancelled");
  const auto failed = image("failed");
  const auto generated = managers::FileTaskWrapper::from_file_path("/tmp/" + prefix_ + "page-1.png");
  // Both final states are set before the run, so the filter meets them when it tries to set the
  // files in progress.
  progress.set_file_progress(cancelled, FileProgressStatus::CANCELLED);
  progress.set_file_progress(failed, FileProgressStatus::FAILED, FileIndexStatus::FILE_IS_ENCRYPTED);

  models::TaskInfo record;
  record.task_type = TaskType::OCR_TASK;
  // Refused and accepted files are mixed on purpose of the position matching: cancelled and failed
  // are refused, kept and generated accepted, leaving two of four.
  record.files = {cancelled, kept, generated, failed};
  ScriptedTask task(record);
  models::FileTaskSet<> seen;
  task.work = [&](const models::TaskInfo& info) {
    // Copies the files as the work sees them, which shows that the filter acted before _run and
    // not merely by the end of run().
    seen = info.files;
    return models::TaskResult{{}, true};
  };

  EXPECT_TRUE(task.run());
  EXPECT_EQ(seen, (models::FileTaskSet<>{kept, generated}));
  // The record itself lost the dropped files.
  EXPECT_EQ(record.files, (models::FileTaskSet<>{kept, generated}));
  const auto kept_progress = progress_of(kept.uuid, FileTaskType::IMAGE_OCR);
  ASSERT_TRUE(kept_progress);
  EXPECT_EQ(kept_progress->status, FileProgressStatus::IN_PROGRESS);
  // The filter passes the task name along with the new status, and it becomes the single step of
  // the flow.
  EXPECT_EQ(kept_progress->process_flow, std::vector<std::string>{"ScriptedTask"});
  EXPECT_TRUE(kept_progress->start_timestamp.has_value());
  // A refused file keeps the state it had, including the reason for an earlier failure.
  EXPECT_EQ(progress_of(cancelled.uuid, FileTaskType::IMAGE_OCR)->status, FileProgressStatus::CANCELLED);
  EXPECT_EQ(progress_of(failed.uuid, FileTaskType::IMAGE_OCR)->index_status, FileIndexStatus::FILE_IS_ENCRYPTED);
  // A generated file passes the filter without getting an entry in the store.
  EXPECT_FALSE(progress.get_file_progresses(generated.uuid).has_value());
}

TEST_F(TaskABCTest, RunRecordsFailedFilesWithTheirStatusAndReturnsTheTaskSuccess) {
  ai_service::testing::LogCapture log(utils::logger::get_scheduler_logger().name());
  const auto too_large = image("too-large");
  const auto cancelled_later = image("cancelled-later");
  const auto fine = image("fine");
  // Baselines for the differences checked below, since earlier tests may already have counted runs
  // and failures.
  const double runs = metric("ScriptedTask", "fn:invocation_count:run");
  const double failed_count = metric("ScriptedTask", "failed_files_count:ScriptedTask");

  models::TaskInfo record;
  record.task_type = TaskType::OCR_TASK;
  record.files = {too_large, cancelled_later, fine};
  ScriptedTask task(record);
  task.work = [&](const models::TaskInfo&) {
    // A cancellation that arrives during the run is final and survives the failure record.
    managers::get_file_progress_manager().set_file_progress(cancelled_later, FileProgressStatus::CANCELLED);
    // Two failed files are returned together with success, the second without a stated reason.
    // Both count towards the metric, hence the + 2 below, even though the cancelled one is not
    // marked failed.
    return models::TaskResult{{{too_large, FileIndexStatus::FILE_IS_TOO_LARGE}, {cancelled_later}}, true};
  };

  EXPECT_TRUE(task.run());
  EXPECT_EQ(progress_of(too_large.uuid, FileTaskType::IMAGE_OCR)->status, FileProgressStatus::FAILED);
  EXPECT_EQ(progress_of(too_large.uuid, FileTaskType::IMAGE_OCR)->index_status, FileIndexStatus::FILE_IS_TOO_LARGE);
  EXPECT_EQ(progress_of(cancelled_later.uuid, FileTaskType::IMAGE_OCR)->status, FileProgressStatus::CANCELLED);
  // The run only marks failures; a file that went well is still in progress when run() returns.
  EXPECT_EQ(progress_of(fine.uuid, FileTaskType::IMAGE_OCR)->status, FileProgressStatus::IN_PROGRESS);
  EXPECT_EQ(metric("ScriptedTask", "fn:invocation_count:run"), runs + 1);
  EXPECT_EQ(metric("ScriptedTask", "failed_files_count:ScriptedTask"), failed_count + 2);
  const auto warnings = log.messages(LogLevel::WARNING);
  // Failures are gathered into one warning per run, so two failed files still give one message.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Task ScriptedTask get failed files: "));
  EXPECT_THAT(warnings[0], HasSubstr(too_large.uuid));
}

TEST_F(TaskABCTest, FailedFilesWithSeveralKindsOrNoneAreMarkedKindByKind) {
  const auto both = file_task(prefix_ + "both", UuidType::QUORVA_UUID,
                              {FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION});
  const auto none = file_task(prefix_ + "none", UuidType::QUORVA_UUID, {});

  // The record holds no files; the failures below come only from the work's result, which run()
  // passes on without comparing it with the record.
  models::TaskInfo record;
  record.task_type = TaskType::OCR_TASK;
  ScriptedTask task(record);
  task.work = [&](const models::TaskInfo&) {
    return models::TaskResult{{{both, FileIndexStatus::FILE_IS_TOO_LARGE}, {none, FileIndexStatus::FILE_IS_ENCRYPTED}},
                              false};
  };

  EXPECT_FALSE(task.run());
  // One failure detail for a file with two kinds must produce two entries, each with the same
  // status and reason.
  for (const auto kind : {FileTaskType::IMAGE_OCR, FileTaskType::IMAGE_CAPTION}) {
    const auto marked = progress_of(both.uuid, kind);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, FileProgressStatus::FAILED);
    EXPECT_EQ(marked->index_status, FileIndexStatus::FILE_IS_TOO_LARGE);
  }
  // A file without kinds has its failure stored under the unknown kind, so the reason is not lost.
  const auto unknown = progress_of(none.uuid, FileTaskType::UNKNOWN_TASK_TYPE);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, FileProgressStatus::FAILED);
  EXPECT_EQ(unknown->index_status, FileIndexStatus::FILE_IS_ENCRYPTED);
}

TEST_F(TaskABCTest, RunOfAnEmptiedRecordStillRunsAndCountsNoFailedFiles) {
  const auto cancelled = image("cancelled");
  managers::get_file_progress_manager().set_file_progress(cancelled, FileProgressStatus::CANCELLED);
  const double failed_count = metric("ScriptedTask", "failed_files_count:ScriptedTask");
  const double runs = metric("ScriptedTask", "fn:invocation_count:run");
  models::TaskInfo record;
  record.files = {cancelled};
  ScriptedTask task(record);
  bool ran = false;
  task.work = [&](const models::TaskInfo& info) {
    // Becomes true only if the work was called and the cancelled file was already gone, so one
    // flag covers both.
    ran = info.files.empty();
    return models::TaskResult{{}, false};
  };
  EXPECT_FALSE(task.run());
  EXPECT_TRUE(ran);
  // The run records a count of 0, which leaves the total unchanged, while the run itself is still
  // counted.
  EXPECT_EQ(metric("ScriptedTask", "failed_files_count:ScriptedTask"), failed_count);
  EXPECT_EQ(metric("ScriptedTask", "fn:invocation_count:run"), runs + 1);
}

TEST_F(TaskABCTest, AFailingRunPassesItsErrorAndRecordsNoMetrics) {
  const double runs = metric("ScriptedTask", "fn:invocation_count:run");
  models::TaskInfo record;
  record.files = {image("a")};
  ScriptedTask task(record);
  // The return type must be spelled out: a lambda that only throws would be deduced as void and
  // could not be stored in work.
  task.work = [](const models::TaskInfo&) -> models::TaskResult { throw std::runtime_error("server gone"); };
  EXPECT_THROW(task.run(), std::runtime_error);
  // Only calls that return are counted, so the exception leaves the count where it was.
  EXPECT_EQ(metric("ScriptedTask", "fn:invocation_count:run"), runs);
  // The kept file stays in progress until the stage runner fails the record.
  EXPECT_EQ(progress_of(prefix_ + "a", FileTaskType::IMAGE_OCR)->status, FileProgressStatus::IN_PROGRESS);
}

TEST_F(TaskABCTest, AClassWithoutTaskTypeCannotBeConstructed) {
  static const TaskClass untyped("UntypedTask", std::nullopt);
  models::TaskInfo record;
  try {
    // The base constructor throws before the object exists, so the next line is reached only if
    // the check is lost.
    ScriptedTask task(record, untyped);
    FAIL() << "constructed";
  } catch (const ai_service_common::exceptions::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Class UntypedTask must override the '_task_type' attribute.");
  }
  // An abstract class's descriptor makes no objects.
  EXPECT_THROW(untyped.create(record), ai_service_common::exceptions::NotImplementedError);
}

TEST_F(TaskABCTest, ResultFileIsNamedByTheTaskTypeOfTheClassAskedInTheFileCacheFolder) {
  const managers::FileTaskWrapper file(image("result"));
  static const TaskClass caption("SomeCaptionTask", TaskType::IMAGE_CAPTION_TASK);
  const auto folder = file.get_file_cache_path();
  // Both results lie in the same cache folder and differ only in the file name, so two task types
  // can keep results for one file side by side.
  EXPECT_EQ(ScriptedTask::task_class().get_result_path(file), folder / "ocr_task.ttr");
  EXPECT_EQ(caption.get_result_path(file), folder / "image_caption_task.ttr");
}

TEST_F(TaskABCTest, BaseReaderReadsTheResultFileAsOneUnknownContent) {
  const managers::FileTaskWrapper file(image("reader"));
  const auto& cls = ScriptedTask::task_class();
  const auto path = cls.get_result_path(file);
  try {
    // Nothing has been saved for this file yet, so the loader's error has to come through the
    // reader unchanged.
    cls.get_index_contents(file);
    FAIL() << "read a missing file";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "File " + path.string() + " does not exist.");
  }
  // Written to the path the class itself reports, so the reader must look in that same place.
  FileUtils::save_file(path, "abc");
  const auto contents = cls.get_index_contents(file);
  ASSERT_EQ(contents.contents.size(), 1u);
  EXPECT_EQ(contents.contents[0].content, "abc");
  EXPECT_EQ(contents.contents[0].highlight_info.highlight_type, models::HighlightInfoType::UNKNOWN);
  EXPECT_TRUE(contents.contents[0].highlight_info.info.is_null());
  EXPECT_EQ(cls.get_index_content_summary(file), "abc");

  static const TwoContentsClass typed("TypedTask", TaskType::OCR_TASK);
  // The inherited summary reaches the overriding reader and puts a newline between the two texts,
  // with none after the last.
  EXPECT_EQ(typed.get_index_content_summary(file), "a\nb");
}

TEST_F(TaskABCTest, BaseResourceHooksReserveNothingButAreTimed) {
  const auto& cls = ScriptedTask::task_class();
  const double acquires = metric("ScriptedTask", "fn:invocation_count:acquire_resource");
  const double releases = metric("ScriptedTask", "fn:invocation_count:release_resource");
  // Absent is expected rather than false: the base hook makes no statement about success, and the
  // timing wrapper must not alter that.
  EXPECT_EQ(cls.acquire_resource(), std::nullopt);
  EXPECT_EQ(cls.release_resource(), std::nullopt);
  EXPECT_EQ(metric("ScriptedTask", "fn:invocation_count:acquire_resource"), acquires + 1);
  EXPECT_EQ(metric("ScriptedTask", "fn:invocation_count:release_resource"), releases + 1);
}

TEST_F(TaskABCTest, TextFormNamesTypeAndParametersAndParametersNeedADeclaredType) {
  models::TaskInfo record;
  record.task_type = TaskType::OCR_TASK;
  record.task_params["languages"] = ai_service_common::record::Json::array({"en"});
  ScriptedTask task(record);
  EXPECT_EQ(task.to_string(), R"(Task(ocr_task, {"languages":["en"]}))");
  // Compares addresses, not values: the task has to work on the caller's record and not on a copy,
  // or dropped files would stay in the stored one.
  EXPECT_EQ(&task.get_info(), &record);
  EXPECT_EQ(task.get_task_name(), "ScriptedTask");
  try {
    // Construction succeeded without a parameter type; the error appears only at this first read,
    // when the base parser is called.
    task.task_parameter();
    FAIL() << "parsed parameters";
  } catch (const ai_service_common::exceptions::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Class ScriptedTask must override the 'task_parameter_type' attribute.");
  }
}

TEST_F(TaskABCTest, DummyTaskPrintsAndSucceedsWithoutFollowUps) {
  models::TaskInfo record;
  record.task_type = TaskType::DUMMY_TASK;
  // Goes through the descriptor as the stage runner does, so the object is held and used only
  // through the base type.
  auto task = DummyTask::task_class().create(record);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(task->run());
  // Fetching the text also ends the capture begun before the run, so it has to follow run().
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Running Task\n");
  EXPECT_TRUE(task->get_new_subtasks().empty());
  EXPECT_EQ(task->task_class().name(), "DummyTask");
}

}  // namespace
}  // namespace ai_service::tasks::tasks
