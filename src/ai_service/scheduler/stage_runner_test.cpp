#include "ai_service/scheduler/stage_runner.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/scheduler/testing/scripted_stages.h"
#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service_common/exceptions/general_exceptions.h"
#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/profiler.h"
#include "tests/support/file_tasks.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::scheduler {
namespace {

using ai_service_common::utils::LogLevel;
using managers::task_info::TaskInfoManager;
using models::FileIndexStatus;
using models::FileProgressStatus;
using models::FileTaskType;
using models::TaskProgressStatus;
using models::TaskType;
using testing::scheduler_metric;
using testing::ScriptedStages;
using testing::task_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

models::FileTaskBase ocr_file(const std::string& name) {
  return ai_service::testing::path_task("/data/" + name, {FileTaskType::IMAGE_OCR});
}

class StageRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> count = 0;
    task_dir_ = ai_service::testing::service_folders().root / ("runner_tasks_" + std::to_string(++count));
    task_mgr_ = std::make_unique<TaskInfoManager>(task_dir_, "task_");
    runner_ = std::make_unique<StageRunner>(*task_mgr_, log_.logger());
    managers::get_file_progress_manager().delete_all_file_progress();
  }
  void TearDown() override { std::filesystem::remove_all(task_dir_); }

  std::string store(const models::TaskInfo& info) { return task_mgr_->create_task(info); }
  TaskProgressStatus status_of(const std::string& id) { return task_mgr_->get_task_info(id)->status(); }
  std::vector<TaskType> stored_types() {
    std::vector<TaskType> types;
    for (const auto& record : task_mgr_->get_task_infos()) types.push_back(record->task_type());
    return types;
  }
  static std::optional<models::FileProgress> progress_of(const models::FileTaskBase& file) {
    auto progresses = managers::get_file_progress_manager().get_file_progresses(file.uuid);
    if (!progresses) return std::nullopt;
    auto it = progresses->task_progress_map.find(*file.tasks.begin());
    if (it == progresses->task_progress_map.end()) return std::nullopt;
    return it->second;
  }

  std::filesystem::path task_dir_;
  ai_service::testing::LogCapture log_;
  std::unique_ptr<TaskInfoManager> task_mgr_;
  std::unique_ptr<StageRunner> runner_;
};

TEST_F(StageRunnerTest, AStageWithoutRecordsIsSkippedAndAFollowUpForALaterStageRunsInTheSameRound) {
  ScriptedStages stages({TaskType::DISPATCH_TASK, TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK});
  stages[TaskType::DISPATCH_TASK].subtasks =
      std::vector<models::TaskInfo>{task_of(TaskType::OCR_INDEX_TASK, {ocr_file("a.png")})};
  const auto dispatch = store(task_of(TaskType::DISPATCH_TASK, {ocr_file("a.png")}));

  runner_->run_task_stages(stages.stages());

  EXPECT_EQ(status_of(dispatch), TaskProgressStatus::COMPLETED);
  EXPECT_EQ(stages[TaskType::OCR_INDEX_TASK].runs.size(), 1u);
  // Nothing is reserved for a stage without records.
  EXPECT_EQ(stages[TaskType::OCR_TASK].acquires, 0);
  EXPECT_EQ(stages[TaskType::OCR_INDEX_TASK].acquires, 1);
  EXPECT_EQ(stages[TaskType::OCR_INDEX_TASK].releases, 1);
  EXPECT_THAT(log_.messages(LogLevel::INFO),
              ElementsAre("Running task type: dispatch_task. Task number: 1", "Task type: dispatch_task finished.",
                          "No task of type ocr_task found. Skip.",
                          "Running task type: ocr_index_task. Task number: 1", "Task type: ocr_index_task finished."));
  for (const auto& record : task_mgr_->get_task_infos()) EXPECT_EQ(record->status(), TaskProgressStatus::COMPLETED);
}

TEST_F(StageRunnerTest, AFollowUpForAStageAlreadyStartedFailsItsCreator) {
  // Already started: the running stage itself, and an earlier stage that had no records.
  for (const TaskType refused : {TaskType::OCR_TASK, TaskType::DISPATCH_TASK}) {
    SCOPED_TRACE(std::string(models::to_string(refused)));
    ScriptedStages stages({TaskType::DISPATCH_TASK, TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK});
    // The follow-up stored before the refused one stays and runs in its stage.
    stages[TaskType::OCR_TASK].subtasks =
        std::vector<models::TaskInfo>{task_of(TaskType::OCR_INDEX_TASK), task_of(refused)};
    const auto file = ocr_file("b.png");
    const auto ocr = store(task_of(TaskType::OCR_TASK, {file}));
    ai_service::testing::LogCapture log;
    StageRunner runner(*task_mgr_, log.logger());

    runner.run_task_stages(stages.stages());

    EXPECT_EQ(status_of(ocr), TaskProgressStatus::FAILED);
    EXPECT_EQ(progress_of(file)->index_status, FileIndexStatus::TASK_LEVEL_FAILED);
    EXPECT_EQ(stages[TaskType::OCR_INDEX_TASK].runs.size(), 1u);
    ASSERT_EQ(log.messages(LogLevel::ERROR).size(), 1u);
    // The record as it was when its handling failed.
    EXPECT_EQ(log.messages(LogLevel::ERROR)[0], "Task TaskInfo(" + ocr + ", ocr_task, 1 files, in_progress) failed.");
    const std::string expected = "Task " + ocr + " generate new task None" + std::string(32, ' ') + "with type " +
                                 std::string(models::to_string(refused)) + " which already started.";
    bool found = false;
    for (const auto& record : log.records()) {
      if (record.trace && record.trace->find(expected) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "BadSubTaskError text not in the trace";
    task_mgr_->clean_tasks();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
}

// A round cut short by a restart: its dispatch record, in the status the restart found it
// in, and the follow-ups it had stored before (the first batch already run). The next
// round runs each record at most once more and plans no work twice.
TEST_F(StageRunnerTest, ARoundCarriedOnAfterARestartRunsNoFinishedRecordAndStoresNoFollowUpTwice) {
  struct Case {
    TaskProgressStatus dispatch_status;
    bool dispatch_runs;
  };
  for (const auto& c : {Case{TaskProgressStatus::NOT_STARTED, true}, Case{TaskProgressStatus::IN_PROGRESS, true},
                        Case{TaskProgressStatus::COMPLETED, false}, Case{TaskProgressStatus::FAILED, false}}) {
    SCOPED_TRACE(std::string(ai_service_common::record::enum_value(c.dispatch_status)));
    const auto a = ocr_file("r_a.png");
    const auto b = ocr_file("r_b.png");
    const auto late = ocr_file("r_c.png");
    // The dispatch makes one OCR record per batch; before the restart it had stored the
    // first batch (run already) and the second (not yet run).
    ScriptedStages stages({TaskType::DISPATCH_TASK, TaskType::OCR_TASK});
    stages[TaskType::DISPATCH_TASK].subtasks =
        std::vector<models::TaskInfo>{task_of(TaskType::OCR_TASK, {a}), task_of(TaskType::OCR_TASK, {b, late})};
    auto dispatch = task_of(TaskType::DISPATCH_TASK, {a, b, late});
    dispatch.status = c.dispatch_status;
    store(dispatch);
    auto first_batch = task_of(TaskType::OCR_TASK, {a});
    first_batch.status = TaskProgressStatus::COMPLETED;
    store(first_batch);
    // The file of the second batch that the restart had not reached in its record.
    store(task_of(TaskType::OCR_TASK, {b}));
    // The process restarts: a new store loads the folder.
    TaskInfoManager restarted(task_dir_, "task_");
    std::vector<std::vector<std::string>> ocr_runs;
    stages[TaskType::OCR_TASK].run = [&](models::TaskInfo& info) {
      auto& files = ocr_runs.emplace_back();
      for (const auto& file : info.files) files.push_back(file.uuid);
      models::TaskResult result;
      result.success = true;
      return result;
    };

    StageRunner(restarted, log_.logger()).run_task_stages(stages.stages());

    EXPECT_EQ(stages[TaskType::DISPATCH_TASK].runs.size(), c.dispatch_runs ? 1u : 0u);
    // The stored second batch runs; a dispatch that runs again adds only what no stored
    // record holds (r_c), never a second record of r_a or r_b.
    std::vector<std::vector<std::string>> expected{{"/data/r_b.png"}};
    if (c.dispatch_runs) expected.push_back({"/data/r_c.png"});
    EXPECT_EQ(ocr_runs, expected);
    EXPECT_EQ(restarted.get_task_infos().size(), c.dispatch_runs ? 4u : 3u);
    restarted.clean_tasks();
    task_mgr_->clean_tasks();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
}

// How a stage's reservation ends, and what becomes of its records.
struct ReservationCase {
  std::string name;
  std::function<void(testing::StageScript&)> script;
  bool tasks_run;
  TaskProgressStatus record_status;
  std::string error_line;
  bool timed;
};

TEST_F(StageRunnerTest, ReservationFailuresTable) {
  const std::vector<ReservationCase> cases{
      {"acquire fails",
       [](auto& s) { s.acquire_error = [] { throw ai_service_common::exceptions::AcquireResourceFailedError(); }; },
       false, TaskProgressStatus::FAILED, "Task type: ocr_task acquire resource failed.", false},
      {"release fails",
       [](auto& s) { s.release_error = [] { throw ai_service_common::exceptions::ReleaseResourceFailedError(); }; },
       true, TaskProgressStatus::COMPLETED, "Task type: ocr_task release resource failed.", false},
      {"release fails otherwise", [](auto& s) { s.release_error = [] { throw std::runtime_error("socket gone"); }; },
       true, TaskProgressStatus::FAILED, "Task type: ocr_task failed.", false},
      {"acquire fails otherwise", [](auto& s) { s.acquire_error = [] { throw std::runtime_error("no server"); }; },
       false, TaskProgressStatus::FAILED, "Task type: ocr_task failed.", false},
      {"release returns true", [](auto& s) { s.release_result = true; }, true, TaskProgressStatus::COMPLETED, "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStages stages({TaskType::OCR_TASK});
    c.script(stages[TaskType::OCR_TASK]);
    const auto first = ocr_file("c1.png");
    const auto second = ocr_file("c2.png");
    const std::vector<std::string> ids{store(task_of(TaskType::OCR_TASK, {first})),
                                       store(task_of(TaskType::OCR_TASK, {second}))};
    const double failed_before = scheduler_metric("ocr_task:failed_task_count");
    const double timed_before = scheduler_metric("fn:invocation_count:task_type:ocr_task");
    ai_service::testing::LogCapture log;
    StageRunner runner(*task_mgr_, log.logger());

    runner.run_task_stages(stages.stages());

    EXPECT_EQ(stages[TaskType::OCR_TASK].runs.size(), c.tasks_run ? 2u : 0u);
    const bool failed = c.record_status == TaskProgressStatus::FAILED;
    for (const auto& id : ids) EXPECT_EQ(status_of(id), c.record_status);
    for (const auto& file : {first, second}) {
      if (failed) {
        EXPECT_EQ(progress_of(file)->status, FileProgressStatus::FAILED);
        EXPECT_EQ(progress_of(file)->index_status, FileIndexStatus::TASK_LEVEL_FAILED);
      } else {
        EXPECT_EQ(progress_of(file)->status, FileProgressStatus::IN_PROGRESS);
      }
    }
    EXPECT_EQ(scheduler_metric("ocr_task:failed_task_count") - failed_before, failed ? 2.0 : 0.0);
    EXPECT_EQ(scheduler_metric("fn:invocation_count:task_type:ocr_task") - timed_before, c.timed ? 1.0 : 0.0);
    if (c.error_line.empty()) {
      EXPECT_THAT(log.messages(LogLevel::ERROR), IsEmpty());
    } else {
      EXPECT_THAT(log.messages(LogLevel::ERROR), ElementsAre(c.error_line));
    }
    EXPECT_THAT(log.messages(LogLevel::INFO), Contains("Task type: ocr_task finished."));
    EXPECT_EQ(stages[TaskType::OCR_TASK].releases, c.tasks_run ? 1 : 0);
    task_mgr_->clean_tasks();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
}

TEST_F(StageRunnerTest, AFailedRunFailsItsFilesExceptThoseAlreadyFinal) {
  ScriptedStages stages({TaskType::OCR_TASK, TaskType::OCR_INDEX_TASK});
  const auto plain = ocr_file("d1.png");
  const auto own_status = ocr_file("d2.png");
  const auto cancelled = ocr_file("d3.png");
  auto& script = stages[TaskType::OCR_TASK];
  script.subtasks = std::vector<models::TaskInfo>{task_of(TaskType::OCR_INDEX_TASK, {plain})};
  script.run = [&](models::TaskInfo&) {
    // A client cancels one file while the task runs.
    managers::get_file_progress_manager().set_file_progress(cancelled, FileProgressStatus::CANCELLED,
                                                            FileIndexStatus::CANCELLED);
    models::TaskResult result;
    result.failed_file_list = {models::FileFailureDetail(own_status, FileIndexStatus::UNSUPPORTED_FORMAT)};
    result.success = false;
    return result;
  };
  const auto id = store(task_of(TaskType::OCR_TASK, {plain, own_status, cancelled}));
  const double files_before = scheduler_metric("ocr_task:failed_task_files_count");

  runner_->run_task_stages(stages.stages());

  EXPECT_EQ(status_of(id), TaskProgressStatus::FAILED);
  EXPECT_EQ(progress_of(plain)->index_status, FileIndexStatus::TASK_LEVEL_FAILED);
  EXPECT_EQ(progress_of(own_status)->index_status, FileIndexStatus::UNSUPPORTED_FORMAT);
  EXPECT_EQ(progress_of(cancelled)->status, FileProgressStatus::CANCELLED);
  EXPECT_EQ(scheduler_metric("ocr_task:failed_task_files_count") - files_before, 3.0);
  // The follow-ups of a failed run are not stored.
  EXPECT_THAT(stored_types(), ElementsAre(TaskType::OCR_TASK));
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre("Task Task(ocr_task, {}) failed."));
}

// A record is stored FAILED only once its files carry their failure marks. When the marks
// cannot be saved (a full disk here; a kill between the two saves is the same), the record
// stays unfinished, so that the round after a restart runs it again and its files end
// failed: a FAILED record is skipped as finished, and the round's end would complete every
// file it left without a mark.
TEST_F(StageRunnerTest, ARecordWhoseFilesCouldNotBeFailedIsNotFinishedAndRunsAgainAfterARestart) {
  ScriptedStages stages({TaskType::OCR_TASK});
  stages[TaskType::OCR_TASK].run = [](models::TaskInfo&) {
    models::TaskResult result;
    result.success = false;
    return result;
  };
  const auto file = ocr_file("g1.png");
  const auto id = store(task_of(TaskType::OCR_TASK, {file}));
  auto& progress = managers::get_file_progress_manager();
  // A folder where the progress store's temporary file goes fails every save.
  const auto blocker = ai_service_common::utils::FileUtils::temporary_path(progress.config_path());
  std::filesystem::create_directory(blocker);
  runner_->run_task_stages(stages.stages());
  std::filesystem::remove(blocker);

  EXPECT_EQ(status_of(id), TaskProgressStatus::IN_PROGRESS);
  EXPECT_FALSE(progress_of(file));
  EXPECT_THAT(log_.messages(LogLevel::ERROR), Contains("Handle task failure failed for task " + id + "."));

  // The process restarts: a new store loads the folder, and the record runs again.
  TaskInfoManager restarted(task_dir_, "task_");
  const auto runs_before = stages[TaskType::OCR_TASK].runs.size();
  StageRunner(restarted, log_.logger()).run_task_stages(stages.stages());

  EXPECT_EQ(stages[TaskType::OCR_TASK].runs.size(), runs_before + 1);
  EXPECT_EQ(restarted.get_task_info(id)->status(), TaskProgressStatus::FAILED);
  ASSERT_TRUE(progress_of(file));
  EXPECT_EQ(progress_of(file)->status, FileProgressStatus::FAILED);
  EXPECT_EQ(progress_of(file)->index_status, FileIndexStatus::TASK_LEVEL_FAILED);
}

// After a restart a document's kinds are split between two passes: the cut-short walk had
// stored the conversion and the chains of two kinds, and the new round's initial record
// carries the third. A failed conversion fails the kinds of its own pass only, so that no
// kind gets a failure from one pass and a success from the other.
TEST_F(StageRunnerTest, AFailedSharedStageFailsOnlyTheKindsOfItsOwnPass) {
  constexpr auto kText = FileTaskType::DOCUMENT_TEXT;
  constexpr auto kOcr = FileTaskType::DOCUMENT_IMAGE_OCR;
  constexpr auto kCaption = FileTaskType::DOCUMENT_IMAGE_CAPTION;
  const auto doc = [](models::FileTaskTypeSet kinds) {
    return ai_service::testing::path_task("/data/split.docx", std::move(kinds));
  };
  auto& queue = managers::get_file_queue_manager();
  queue.clear_files();
  queue.add_files(std::vector{doc({kText, kOcr, kCaption})});
  ScriptedStages stages({TaskType::DISPATCH_TASK, TaskType::DOCUMENT_CONVERT_TASK, TaskType::DOCUMENT_TEXT_INDEX_TASK});
  stages[TaskType::DISPATCH_TASK].subtasks = std::vector<models::TaskInfo>{
      task_of(TaskType::DOCUMENT_CONVERT_TASK, {doc({kCaption})}), task_of(TaskType::DOCUMENT_TEXT_INDEX_TASK, {doc({kCaption})})};
  std::map<FileTaskType, models::FileTaskTypeSet> failed;  // by the failing copy's kind
  stages[TaskType::DOCUMENT_CONVERT_TASK].run = [&](models::TaskInfo& info) {
    for (const auto& file : info.files) {
      const auto failure = tasks::dispatch::shared_stage_failure(managers::FileTaskWrapper(file),
                                                                 FileIndexStatus::API_GET_DOCUMENT_PATH_FAILED);
      failed[*file.tasks.begin()] = failure.file.tasks;
    }
    models::TaskResult result;
    result.success = true;
    return result;
  };
  // The cut-short walk: its conversion (to run again) and the index records of two kinds.
  store(task_of(TaskType::DOCUMENT_CONVERT_TASK, {doc({kText})}));
  store(task_of(TaskType::DOCUMENT_TEXT_INDEX_TASK, {doc({kText})}));
  store(task_of(TaskType::DOCUMENT_TEXT_INDEX_TASK, {doc({kOcr})}));
  // The new round's initial record, without the kinds held.
  store(task_of(TaskType::DISPATCH_TASK, {doc({kCaption})}));

  runner_->run_task_stages(stages.stages());

  EXPECT_EQ(failed, (std::map<FileTaskType, models::FileTaskTypeSet>{{kText, {kText, kOcr}}, {kCaption, {kCaption}}}));
  // Outside a stage walk the queue's kinds are all the pass is known to carry.
  EXPECT_EQ(tasks::dispatch::shared_stage_failure(managers::FileTaskWrapper(doc({kText})), FileIndexStatus::UNKNOWN_ERROR)
                .file.tasks,
            (models::FileTaskTypeSet{kText, kOcr, kCaption}));
  queue.clear_files();
}

TEST_F(StageRunnerTest, ACancelledFileIsDroppedFromTheRecordAndCountedOut) {
  ScriptedStages stages({TaskType::OCR_TASK});
  const auto kept = ocr_file("e1.png");
  const auto cancelled = ocr_file("e2.png");
  managers::get_file_progress_manager().set_file_progress(cancelled, FileProgressStatus::CANCELLED,
                                                          FileIndexStatus::CANCELLED);
  const auto id = store(task_of(TaskType::OCR_TASK, {kept, cancelled}));
  const double count_before =
      ai_service_common::utils::get_profiler("ScriptedStage0").profile().snapshot().get("file_count");

  runner_->run_task_stages(stages.stages());

  EXPECT_EQ(status_of(id), TaskProgressStatus::COMPLETED);
  EXPECT_EQ(task_mgr_->get_task_info(id)->files().size(), 1u);
  EXPECT_EQ(ai_service_common::utils::get_profiler("ScriptedStage0").profile().snapshot().get("file_count") -
                count_before,
            1.0);
}

TEST_F(StageRunnerTest, AnErrorEscapingTheStageBodyPassesWhateverTheReleaseAnswers) {
  testing::StageScript script;
  testing::ScriptedClass cls("DocumentDispatchLike", TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, script);
  const auto failing_body = [] { throw std::runtime_error("escaped"); };

  for (const std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>(false),
                                           std::optional<bool>()}) {
    script.release_result = answer;
    EXPECT_THROW(ResourceManager(cls).run(failing_body), std::runtime_error);
  }
  EXPECT_EQ(script.releases, 3);

  // A release that fails after a failed body is logged; the body's error is the one raised.
  script.release_error = [] { throw ai_service_common::exceptions::ReleaseResourceFailedError(); };
  ai_service::testing::LogCapture log;
  try {
    ResourceManager(cls, &log.logger()).run(failing_body);
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "escaped");
  }
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              ElementsAre("Task type: document_dispatch_image_ocr_task release resource failed."));
  // After a body that returned, the release's error is raised.
  EXPECT_THROW(ResourceManager(cls).run([] {}), ai_service_common::exceptions::ReleaseResourceFailedError);
  EXPECT_EQ(script.releases, 5);

  script.acquire_error = [] { throw ai_service_common::exceptions::AcquireResourceFailedError(); };
  bool ran = false;
  EXPECT_THROW(ResourceManager(cls).run([&] { ran = true; }),
               ai_service_common::exceptions::AcquireResourceFailedError);
  EXPECT_FALSE(ran);
  EXPECT_EQ(script.releases, 5);
}

TEST_F(StageRunnerTest, TheDocumentDispatchStagesAnswerTrueYetAnErrorOfTheirRunsStillFailsTheStage) {
  const auto& stages = tasks::task_registry::task_stage_registry(ai_service_common::config::ServiceFrontend::TESSEL);
  int checked = 0;
  for (const auto& stage : stages) {
    if (stage.task_type != TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK &&
        stage.task_type != TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK) {
      continue;
    }
    SCOPED_TRACE(stage.class_->name());
    EXPECT_EQ(stage.class_->acquire_resource(), std::optional<bool>(true));
    EXPECT_EQ(stage.class_->release_resource(), std::optional<bool>(true));
    EXPECT_THROW(ResourceManager(*stage.class_).run([] { throw std::runtime_error("escaped"); }),
                 std::runtime_error);
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

}  // namespace
}  // namespace ai_service::scheduler
