/*
 * Runs the scheduler against scripted stages, a faked clock, a captured log and a fake embedding
 * server, and checks what its passes do with queued files and stored task records. The fixture
 * wires these parts together through SchedulerOptions, and each test builds its own Scheduler from
 * them. Tests that call run_scheduler() drive one pass at a time on the test's own thread, while
 * those that call start() watch a real thread through a clock or by polling. The file queue and
 * the progress records are reached through global getters and outlive a test, so they are emptied
 * before each one.
 */
#include "ai_service/scheduler/scheduler.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/scheduler/testing/scripted_stages.h"
#include "ai_service_common/utils/folders.h"
#include "tests/fakes/fake_inference_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::scheduler {
namespace {

using ai_service_common::config::ServiceFrontend;
using ai_service_common::utils::LogLevel;
using managers::task_info::TaskInfoManager;
using models::FileTaskType;
using models::TaskType;
using testing::scheduler_metric;
using testing::ScriptedStages;
using testing::task_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

// A clock for a scheduler thread under test: short waits (the client's retries, readiness
// passes) return at once; long ones (idle sleeps, the pause after a failed pass) block until
// the test opens the gate, so the thread stays put while the test looks.
class GateClock : public ai_service_common::utils::Clock {
 public:
  // Time stands still on this clock: code under test that measures elapsed time with it gets 0,
  // however many sleeps it asked for.
  double monotonic() override { return 0; }
  // The request is recorded and announced before any blocking, so a test can learn that the thread
  // has reached a long sleep while it is still held there. A 600 second sleep blocks until open();
  // a 5 second one returns at once.
  void sleep(double seconds) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(seconds);
    changed_.notify_all();
    if (seconds >= 60) changed_.wait(lock, [this] { return open_; });
  }
  // Waits until a sleep of `seconds` was asked for.
  bool wait_for_sleep(double seconds) {
    // Earlier sleeps count too, so it doesn't matter whether the thread gets there before or after
    // this call. The match is on the exact number, and after 10 real seconds without one the
    // result is false rather than a hang.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(sleeps_.begin(), sleeps_.end(), seconds) != sleeps_.end();
    });
  }
  // The gate stays open for good, so later long sleeps return at once as well. Tests therefore
  // call stop() first; a thread released without a stop request would go round its loop with
  // nothing to hold it.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Shared by the sleeping thread and the waiting test. Each side waits with its own predicate, so
  // a wake-up meant for the other does no harm, but notify_all is needed to reach both.
  std::condition_variable changed_;
  std::vector<double> sleeps_;
  bool open_ = false;
};

// Members are destroyed in reverse order after the test body, so a Scheduler local to a test is
// gone before the clock, log, stages and task manager it points to.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter gives each test in the process a task directory of its own, scheduler_tasks_1,
    // scheduler_tasks_2 and so on, so no test finds records that another one stored.
    static std::atomic<int> count = 0;
    root_ = ai_service::testing::fresh_service_root();
    task_dir_ = root_ / ("scheduler_tasks_" + std::to_string(++count));
    task_mgr_ = std::make_unique<TaskInfoManager>(task_dir_, "task_");
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
    // The default dispatch script only notes how many files the record holds and reports success.
    // It makes no follow-up records, so a round ends after this stage unless a test replaces the
    // script.
    stages_[TaskType::DISPATCH_TASK].run = [this](models::TaskInfo& info) {
      dispatched_.push_back(info.files.size());
      models::TaskResult result;
      result.success = true;
      return result;
    };
  }
  void TearDown() override { fs::remove_all(task_dir_); }

  // Passing no clock selects the fixture's fake one, which suits passes run on the test's own
  // thread. Tests with a thread to hold in place pass their own, and it must outlive the scheduler
  // because only its pointer is stored here.
  SchedulerOptions options(ServiceFrontend frontend, ai_service_common::utils::Clock* clock = nullptr) {
    SchedulerOptions options;
    options.clock = clock ? clock : &clock_;
    options.logger = &log_.logger();
    options.frontend = frontend;
    // The explicit return type matters: without it the lambda would return a copy of the list, and
    // the reference handed to the scheduler would not be to the fixture's stages.
    options.stages = [this](ServiceFrontend) -> const StageList& { return stages_.stages(); };
    options.task_mgr = task_mgr_.get();
    options.embedding_switch = [] { return true; };
    return options;
  }
  // The fixture owns the server, so it keeps answering until the test ends. A test that never
  // calls this leaves the scheduler with no embedding server, which is how the failing pass is
  // provoked.
  ai_service::testing::FakeInferenceServer& start_embedding_server() {
    ai_service::testing::FakeServerOptions server;
    server.name = "embedding-server";
    server.root = root_;
    embedding_ = std::make_unique<ai_service::testing::FakeInferenceServer>(server);
    return *embedding_;
  }
  // Paths are numbered from 0 after the prefix, so queue_files(3, "restart") queues
  // /data/restart0.png to /data/restart2.png. Calling it again with the same prefix names the same
  // files, which the restart test relies on.
  static void queue_files(int count, const std::string& prefix) {
    std::vector<models::FileTaskBase> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(ai_service::testing::path_task("/data/" + prefix + std::to_string(i) + ".png",
                                                     {FileTaskType::IMAGE_OCR}));
    }
    managers::get_file_queue_manager().add_files(files);
  }
  std::vector<std::string> info_lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log_.messages(LogLevel::INFO)) {
      // Searching backwards from position 0 can match only at the very start, so a line that
      // merely contains the prefix further on is left out.
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  fs::path root_;
  fs::path task_dir_;
  std::unique_ptr<TaskInfoManager> task_mgr_;
  // The walk takes the stages in this order. IMAGE_CONVERT_TASK is absent, which is what makes a
  // record of that type an orphan in the tests below.
  ScriptedStages stages_{{TaskType::DISPATCH_TASK, TaskType::OCR_TASK}};
  // Holds one entry for each run of the default dispatch script: {16} means one record with 16
  // files, and {1, 1} two records with one file each.
  std::vector<std::size_t> dispatched_;
  ai_service::testing::FakeClock clock_;
  ai_service::testing::LogCapture log_;
  std::unique_ptr<ai_service::testing::FakeInferenceServer> embedding_;
};

TEST_F(SchedulerTest, EmbeddingContextsAreHeldOnceAcrossRoundsAndReleasedOnAnIdlePass) {
  auto& embedding = start_embedding_server();
  Scheduler scheduler(options(ServiceFrontend::ROVOZO));
  // The metrics may already hold counts from earlier tests in the process, so only the growth
  // since this point is compared.
  const double idle_before = scheduler_metric("fn:invocation_count:idle_time");
  const double rounds_before = scheduler_metric("fn:invocation_count:run_task_stages");

  queue_files(1, "held_a");
  scheduler.run_scheduler();
  queue_files(1, "held_b");
  scheduler.run_scheduler();
  // Both rounds together make three acquire requests, so the second one reused what the first had
  // acquired. Acquiring anew in each round would double the count.
  EXPECT_EQ(embedding.requests_to("/acquire_resource").size(), 3u);
  EXPECT_TRUE(embedding.requests_to("/release_resource").empty());

  scheduler.run_scheduler();  // nothing queued, no record: idles
  EXPECT_EQ(embedding.requests_to("/release_resource").size(), 3u);
  // A single sleep over three passes shows that the two rounds with work went on without a pause
  // and only the idle pass waited.
  EXPECT_THAT(clock_.sleeps(), ElementsAre(600.0));
  EXPECT_EQ(scheduler_metric("fn:invocation_count:idle_time") - idle_before, 1.0);
  EXPECT_EQ(scheduler_metric("fn:invocation_count:run_task_stages") - rounds_before, 2.0);
  EXPECT_EQ(info_lines_starting("Hold embedding context."), std::vector<std::string>{"Hold embedding context."});
  EXPECT_EQ(dispatched_, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(task_mgr_->get_task_infos().empty());
  EXPECT_EQ(managers::get_file_queue_manager().size(), 0u);
}

TEST_F(SchedulerTest, ARoundTakesAtMostMaxFilesOneRunIntoOneInitialRecord) {
  start_embedding_server();
  Scheduler scheduler(options(ServiceFrontend::ROVOZO));
  queue_files(20, "intake");

  scheduler.run_scheduler();

  EXPECT_EQ(dispatched_, std::vector<std::size_t>{16});
  // The number found is the number taken in this round, not the length of the queue: 20 files were
  // queued, 16 are reported and 4 stay behind for a later round.
  EXPECT_THAT(log_.messages(LogLevel::INFO), Contains("Found 16 files in queue,handle 16 files in this round."));
  EXPECT_EQ(managers::get_file_queue_manager().size(), 4u);
  EXPECT_THAT(info_lines_starting("Scheduler "),
              ElementsAre("Scheduler start one round.", "Scheduler finished one round.",
                          "Scheduler environment check finished."));
}

TEST_F(SchedulerTest, RecordsLeftFromAnEarlierRunMakeARoundThatKeepsTheFileCache) {
  start_embedding_server();
  Scheduler scheduler(options(ServiceFrontend::ROVOZO));
  task_mgr_->create_task(task_of(TaskType::DISPATCH_TASK));
  // No stage of the list runs this type: the round deletes it.
  const auto orphan = task_mgr_->create_task(task_of(TaskType::IMAGE_CONVERT_TASK));
  const fs::path cached = ai_service_common::utils::get_service_file_cache_path() / "kept.txt";
  ai_service::testing::write_file(cached, "x");
  // The text has to be taken before the round, because the record is deleted by its end. It
  // includes the record's status, so it matches the later log line only while the status is
  // unchanged.
  const std::string orphan_text = task_record_text(*task_mgr_->get_task_info(orphan));

  scheduler.run_scheduler();

  EXPECT_EQ(dispatched_, std::vector<std::size_t>{0});
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre("Task " + orphan_text + " not finished. Delete it."));
  EXPECT_TRUE(task_mgr_->get_task_infos().empty());
  EXPECT_TRUE(fs::exists(cached));
  EXPECT_THAT(log_.messages(LogLevel::INFO), Not(Contains(HasSubstr("files in queue"))));
  fs::remove_all(cached.parent_path());
}

TEST_F(SchedulerTest, AnInitialRecordLeavesOutWhatStoredRecordsOfAnInterruptedRoundHold) {
  start_embedding_server();
  Scheduler scheduler(options(ServiceFrontend::ROVOZO));
  const auto name = [](int i) { return "/data/restart" + std::to_string(i) + ".png"; };
  // The record of each dispatch run: its files with their kinds.
  std::vector<std::map<std::string, models::FileTaskTypeSet>> dispatched;
  // Replaces the script from SetUp, since file counts alone could not show which kinds of work
  // went into which record.
  stages_[TaskType::DISPATCH_TASK].run = [&](models::TaskInfo& info) {
    auto& files = dispatched.emplace_back();
    for (const auto& file : info.files) files[file.uuid] = file.tasks;
    models::TaskResult result;
    result.success = true;
    return result;
  };
  auto& queue = managers::get_file_queue_manager();

  // A round that a restart cut short left its initial record holding the first two files;
  // a kind queued for the second one since is held by no record.
  queue_files(3, "restart");
  models::TaskInfo interrupted = task_of(TaskType::DISPATCH_TASK);
  // The same path and kind as the queued entry, so the stored record counts as holding that piece
  // of work.
  for (const int i : {0, 1}) interrupted.files.insert(ai_service::testing::path_task(name(i), {FileTaskType::IMAGE_OCR}));
  task_mgr_->create_task(interrupted);
  queue.add_files(std::vector{ai_service::testing::path_task(name(1), {FileTaskType::IMAGE_CAPTION})});
  scheduler.run_scheduler();
  using Files = std::map<std::string, models::FileTaskTypeSet>;
  // The subtraction goes by file and kind. Taken from the queue are restart0 with OCR, restart1
  // with OCR and caption, and restart2 with OCR; the stored record already holds OCR for the first
  // two. What is left for the new record is the caption of restart1 and the OCR of restart2.
  EXPECT_THAT(dispatched, ElementsAre(Files{{name(0), {FileTaskType::IMAGE_OCR}}, {name(1), {FileTaskType::IMAGE_OCR}}},
                                      Files{{name(1), {FileTaskType::IMAGE_CAPTION}}, {name(2), {FileTaskType::IMAGE_OCR}}}));
  EXPECT_EQ(queue.size(), 0u);

  // When stored records hold every file taken, no record is added beside them.
  dispatched.clear();
  queue_files(1, "restart");
  interrupted.files.clear();
  interrupted.files.insert(ai_service::testing::path_task(name(0), {FileTaskType::IMAGE_OCR}));
  task_mgr_->create_task(interrupted);
  scheduler.run_scheduler();
  EXPECT_THAT(dispatched, ElementsAre(Files{{name(0), {FileTaskType::IMAGE_OCR}}}));
  // The queue is emptied although no new record was made, because the stored record carries the
  // file on.
  EXPECT_EQ(queue.size(), 0u);
}

// The counterpart of the test above: a record counts as holding a file only if some stage will run
// it. If the orphan counted, the file would leave the queue, the orphan would be deleted at the
// end of the round, and the work would be lost.
TEST_F(SchedulerTest, AFileHeldOnlyByARecordThatNoStageRunsGetsANewInitialRecord) {
  start_embedding_server();
  Scheduler scheduler(options(ServiceFrontend::ROVOZO));
  // A conversion record left by a run under a frontend whose stages run it; no stage of
  // this one does, so it never carries the file on.
  queue_files(1, "orphan");
  const auto file = ai_service::testing::path_task("/data/orphan0.png", {FileTaskType::IMAGE_OCR});
  const auto orphan = task_mgr_->create_task(task_of(TaskType::IMAGE_CONVERT_TASK, {file}));
  const std::string orphan_text = task_record_text(*task_mgr_->get_task_info(orphan));

  scheduler.run_scheduler();

  EXPECT_EQ(dispatched_, std::vector<std::size_t>{1});
  EXPECT_THAT(log_.messages(LogLevel::INFO), Not(Contains(HasSubstr("held by a stored task record"))));
  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre("Task " + orphan_text + " not finished. Delete it."));
  EXPECT_TRUE(task_mgr_->get_task_infos().empty());
  EXPECT_EQ(managers::get_file_queue_manager().size(), 0u);
}

// A facade whose queue cannot be read.
class BrokenQueueFacade : public managers::FileDataManager {
 public:
  std::vector<managers::FileTaskWrapper> get_files_from_queue(std::optional<std::int64_t>) override {
    throw std::runtime_error("queue file unreadable");
  }
};

TEST_F(SchedulerTest, AFailedIntakeIsLoggedAndThePassIdles) {
  auto opts = options(ServiceFrontend::ROVOZO);
  // The replaced factory makes the error arise inside the intake itself, while the real queue
  // stays intact for the checks below.
  opts.make_file_data_manager = [](bool) { return std::make_unique<BrokenQueueFacade>(); };
  Scheduler scheduler(opts);
  queue_files(1, "broken");

  scheduler.run_scheduler();

  EXPECT_THAT(log_.messages(LogLevel::ERROR), ElementsAre("Generate new task failed."));
  EXPECT_THAT(clock_.sleeps(), ElementsAre(600.0));
  EXPECT_TRUE(task_mgr_->get_task_infos().empty());
  // The file is still queued after the failure, so a later pass can take it up.
  EXPECT_EQ(managers::get_file_queue_manager().size(), 1u);
}

TEST_F(SchedulerTest, TheInitialRecordTypeFollowsTheFrontend) {
  const std::vector<managers::FileTaskWrapper> files{
      managers::FileTaskWrapper(ai_service::testing::path_task("/data/x.png", {FileTaskType::IMAGE_OCR}))};
  for (const auto& [frontend, type] : std::vector<std::pair<ServiceFrontend, TaskType>>{
           {ServiceFrontend::ONDREL, TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK},
           {ServiceFrontend::TESSEL, TaskType::DISPATCH_TASK},
           {ServiceFrontend::ROVOZO, TaskType::DISPATCH_TASK}}) {
    Scheduler scheduler(options(frontend));
    const auto initial = scheduler.get_initial_task(files);
    EXPECT_EQ(initial.task_type, type);
    EXPECT_EQ(initial.files.size(), 1u);
    // The record is only built here, not stored. The id comes from the task manager's
    // create_task().
    EXPECT_FALSE(initial.task_id.has_value());
  }
}

TEST_F(SchedulerTest, StartUpClearsEarlierWorkOnlyUnderQuorva) {
  struct Case {
    ServiceFrontend frontend;
    bool keep_file_cache;
    bool cleared;
    bool cache_kept;
  };
  // A file inside the cache directory stands for earlier results; whether it survives tells if the
  // cache was cleared.
  const fs::path cached = ai_service_common::utils::get_service_file_cache_path() / "f_1" / "ocr_task.ttr";
  for (const auto& c : std::vector<Case>{{ServiceFrontend::QUORVA, false, true, false},
                                         {ServiceFrontend::QUORVA, true, true, true},
                                         {ServiceFrontend::TESSEL, false, false, true}}) {
    SCOPED_TRACE(std::string(ai_service_common::record::enum_value(c.frontend)) +
                 (c.keep_file_cache ? " keep" : ""));
    // Must be set before the scheduler is constructed, since the clean-up under test happens in
    // the constructor: no pass is run and no thread is started in this test.
    if (c.keep_file_cache) ::setenv("KEEP_FILE_CACHE", "true", 1);
    task_mgr_->create_task(task_of(TaskType::OCR_TASK));
    queue_files(1, "startup");
    const auto queued = managers::get_file_queue_manager().get_files().front();
    managers::get_file_progress_manager().set_file_progress(queued, models::FileProgressStatus::IN_PROGRESS);
    ai_service::testing::write_file(cached, "{}");
    // Each case gets its own log, as the comparison below is with the full list of lines and the
    // fixture's log would still hold those of earlier cases.
    ai_service::testing::LogCapture log;
    auto opts = options(c.frontend);
    opts.logger = &log.logger();

    Scheduler scheduler(opts);

    EXPECT_EQ(task_mgr_->get_task_infos().empty(), c.cleared);
    EXPECT_EQ(managers::get_file_queue_manager().size() == 0, c.cleared);
    EXPECT_EQ(managers::get_file_progress_manager().file_progress_mapping().empty(), c.cleared);
    EXPECT_EQ(fs::exists(cached), c.cache_kept);
    EXPECT_EQ(log.messages(LogLevel::INFO),
              c.cleared ? std::vector<std::string>{"Startup cleanup finished."} : std::vector<std::string>{});
    ::unsetenv("KEEP_FILE_CACHE");
    // Under TESSEL the constructor leaves everything in place, so the loop empties the stores
    // itself to give each case the same start.
    task_mgr_->clean_tasks();
    managers::get_file_queue_manager().clear_files();
    managers::get_file_progress_manager().delete_all_file_progress();
  }
  fs::remove_all(ai_service_common::utils::get_service_file_cache_path());
}

TEST_F(SchedulerTest, TheThreadBecomesReadyAndIdlesOnItsInterval) {
  start_embedding_server();
  GateClock clock;
  Scheduler scheduler(options(ServiceFrontend::ROVOZO, &clock));
  EXPECT_FALSE(scheduler.is_ready());

  scheduler.start();
  // Once the 600 second sleep is recorded, start-up is over and the thread is held in its first
  // idle pass. The checks that follow thus look at a state that cannot move under them.
  ASSERT_TRUE(clock.wait_for_sleep(600));

  EXPECT_TRUE(scheduler.is_ready());
  EXPECT_FALSE(scheduler.startup_failed());
  EXPECT_THAT(info_lines_starting("Scheduler "),
              ElementsAre("Scheduler start to initialize.", "Scheduler initialized. start scheduler loop."));
  // The stop request comes before the gate opens, so the woken thread finds it instead of
  // beginning another pass.
  scheduler.stop();
  clock.open();
}

TEST_F(SchedulerTest, AFailedPassIsLoggedAndRetriedAfterTenMinutes) {
  // No embedding server: holding the contexts for the round fails.
  GateClock clock;
  Scheduler scheduler(options(ServiceFrontend::ROVOZO, &clock));
  queue_files(1, "failing");

  scheduler.start();
  ASSERT_TRUE(clock.wait_for_sleep(600));

  const auto errors = log_.messages(LogLevel::ERROR);
  // Exactly one error is expected because the thread is blocked in the pause after the first
  // failed pass and cannot start the retry yet.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("Scheduler meet unexpected errors.\n"));
  EXPECT_THAT(errors[0], ::testing::EndsWith("\nRetry after 10 minutes."));
  scheduler.stop();
  clock.open();
}

TEST_F(SchedulerTest, AStopDuringTheReadinessWaitEndsTheThreadWithoutAStartUpFailure) {
  ai_service::testing::FakeClock clock;
  Scheduler scheduler(options(ServiceFrontend::TESSEL, &clock));  // no server answers
  // Asking for the stop before the thread exists removes any race with the readiness wait. It also
  // requires that start() does not reset an earlier stop request.
  scheduler.stop();
  scheduler.start();
  ASSERT_TRUE(scheduler.wait_stopped(10));
  EXPECT_FALSE(scheduler.startup_failed());
  EXPECT_FALSE(scheduler.is_ready());
  EXPECT_THAT(log_.messages(LogLevel::INFO), Contains("Scheduler stopped before it was ready."));
}

TEST_F(SchedulerTest, AStartUpThatGivesUpIsRecordedInsteadOfWaitingForEver) {
  struct Case {
    std::string name;
    ServiceFrontend frontend;
    bool break_runtime_record;
    std::string error;
  };
  const std::vector<Case> cases{
      {"readiness wait times out", ServiceFrontend::TESSEL, false,
       "Wait all inference server ready timeout after 600 seconds."},
      {"embedding contexts cannot be reloaded", ServiceFrontend::ROVOZO, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai_service::testing::fresh_service_root();
    ai_service::testing::FakeClock clock;
    Scheduler scheduler(options(c.frontend, &clock));
    if (c.break_runtime_record) {
      // Written after construction and before start(), so the unreadable record is met by the
      // start-up on the scheduler's thread.
      ai_service::testing::write_file(root_ / "runtime" / "embedding-server-runtime.json", "{not json");
    }

    scheduler.start();
    // Allows up to 1000 waits of 10 ms, about 10 real seconds. The 600 second readiness wait fits
    // in because it runs on the fake clock.
    for (int i = 0; i < 1000 && !scheduler.startup_failed(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    EXPECT_TRUE(scheduler.startup_failed());
    EXPECT_FALSE(scheduler.is_ready());
    EXPECT_THAT(scheduler.startup_error(), HasSubstr(c.error));
    EXPECT_FALSE(scheduler.startup_error().empty());
    EXPECT_THAT(log_.messages(LogLevel::INFO), Not(Contains("Scheduler initialized. start scheduler loop.")));
  }
  ai_service::testing::fresh_service_root();
}

}  // namespace
}  // namespace ai_service::scheduler

namespace ai_service::scheduler {
namespace {

// The start-up state crosses from the scheduler thread to the thread that polls it, as the
// program entry does: the flag, the failure mark and the error text.
TEST_F(SchedulerTest, ConcurrencyStartUpStateReachesThePollingThread) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "ready");
    // The server started in the first round of the loop belongs to the fixture and still runs in
    // the second. The failure there comes from the TESSEL readiness wait, not from a missing
    // embedding server.
    if (!fails) start_embedding_server();
    GateClock clock;
    auto opts = options(fails ? ServiceFrontend::TESSEL : ServiceFrontend::ROVOZO, &clock);
    opts.readiness_timeout = 20;
    Scheduler scheduler(opts);

    scheduler.start();
    std::string error;
    while (!scheduler.is_ready()) {
      // The error text is read only once the failure mark has been seen, so the scheduler thread
      // must have the text in place before it sets the mark.
      if (scheduler.startup_failed()) {
        error = scheduler.startup_error();
        break;
      }
      std::this_thread::yield();
    }

    EXPECT_EQ(scheduler.is_ready(), !fails);
    EXPECT_EQ(error.empty(), !fails);
    scheduler.stop();
    clock.open();
  }
}

}  // namespace
}  // namespace ai_service::scheduler
