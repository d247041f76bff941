// The service's worker: one object, made once at start-up, that owns the thread "scheduler"
// in which every indexing task runs.
//
//   Scheduler scheduler;            // start-up clean-up (QUORVA only), on this thread
//   scheduler.start();              // the thread: readiness wait, context reload, passes
//   while (!scheduler.is_ready()) { if (scheduler.startup_failed()) ...; sleep(1); }
//
// The thread first waits until the inference servers the frontend needs answer, reloads the
// scheduler's embedding contexts and raises the ready flag; from then on it runs passes one
// after another. A pass takes up to min(max_files_one_run, max_queue_size) queued files
// into one initial task record (under ONDREL after moving pending pipeline rows into the
// queue), leaving out what records of the frontend's stages stored by an interrupted round
// still hold, and then
// either idles (no task record at all: the embedding contexts are released
// and the thread sleeps schedule_interval seconds, counted as "idle_time" in the profile
// "Scheduler") or works a round: the embedding contexts are held, the stage runner walks the
// frontend's stage list ("run_task_stages"), and the clean-up removes finished records,
// reports and dequeues the round's files, empties the file cache and deletes any record left.
//
// When the readiness wait gives up or the reload fails, the flag is never raised: the
// thread records the error as a start-up failure (startup_error()) and ends, so that the
// program entry can report it instead of waiting for ever.
//
// A pass that fails is logged with its trace and the next one starts 600 seconds later.
//
// Thread safety: construct, start() and destroy on one thread; is_ready(), startup_failed()
// and startup_error() may be called from any thread. Everything else belongs to the
// scheduler thread once it runs (the pass operations are public for tests that drive passes
// on their own thread without starting it).
// Ownership: the scheduler owns its thread and its embedding contexts; the stores, settings
// and logs are process-wide. The destructor asks the thread to stop and joins it; the
// service never destroys its scheduler, whose thread ends with the process.
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/managers/task_info/task_info_manager.h"
#include "ai_service/scheduler/embedding_holder.h"
#include "ai_service/scheduler/stage_runner.h"
#include "ai_service_common/config/service_frontend.h"
#include "ai_service_common/utils/clock.h"
#include "ai_service_common/utils/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ai_service::scheduler {

// Wait after a pass that failed, whatever schedule_interval is.
inline constexpr int FAILED_PASS_RETRY_SECONDS = 600;

// What the scheduler works with; every member left unset means the service's own.
struct SchedulerOptions {
  // Every wait of the scheduler: readiness passes and the probes' retries, idle sleeps, the
  // pause after a failed pass. Unset: real time, cut short by stop().
  ai_service_common::utils::Clock* clock = nullptr;
  // Unset: the service's main log (get_scheduler_logger).
  ai_service_common::utils::Logger* logger = nullptr;
  // Unset: service_frontend of the service-wide settings.
  std::optional<ai_service_common::config::ServiceFrontend> frontend;
  // The stage list of a frontend. Unset: the task registry's (task_stage_registry).
  std::function<const StageList&(ai_service_common::config::ServiceFrontend)> stages;
  // Unset: the process-wide store (get_task_info_manager).
  managers::task_info::TaskInfoManager* task_mgr = nullptr;
  // Unset: managers::get_file_data_manager.
  FileDataManagerFactory make_file_data_manager;
  // Whether indexing and embedding are switched on, for the embedding context. Unset: the
  // task-enable configuration, read at each hold and release.
  managers::context_manager::EmbeddingManager::EmbeddingSwitch embedding_switch;
  // Bound of the readiness wait in seconds of sleeping; 0 or less: no bound.
  int readiness_timeout = 600;
};

class Scheduler {
 public:
  // Prepares the thread (not started), runs the start-up clean-up (under QUORVA: every task
  // record, every progress record and the queue are removed, and the file cache unless
  // keep_file_cache is set; the task-record folder is deleted before the process-wide store
  // loads it, so a damaged record file is no error there), takes the task-record store and
  // schedule_interval (read once), and creates the embedding contexts. Errors of the clean-up (the file cache's excepted,
  // which is logged) and of reading the settings or the embedding server's runtime record
  // reach the caller.
  explicit Scheduler(SchedulerOptions options = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread; call once.
  void start();
  // True once the thread has reloaded the embedding contexts; never reset.
  bool is_ready() const noexcept { return state_.load(std::memory_order_acquire) == State::READY; }
  // True once the thread has given up starting (readiness wait or reload failed).
  bool startup_failed() const noexcept { return state_.load(std::memory_order_acquire) == State::FAILED; }
  // The error that ended the start-up, in its text form; empty until startup_failed().
  std::string startup_error() const;

  // Asks the thread to end at its next safe point: a wait (the readiness wait, the idle
  // sleep, the pause after a failed pass) ends at once, a round in progress runs to its end.
  // Real-time waits inside that round are cut short. Callable from any thread; idempotent.
  void stop();
  // Waits up to `seconds` for the thread to end (at once when it never started); true when it
  // has ended. Callable from any thread.
  bool wait_stopped(double seconds);

  // The thread body: "Scheduler start to initialize.", readiness wait, reload, ready flag,
  // "Scheduler initialized. start scheduler loop.", then passes until stop().
  void scheduler();

  // One pass (see the top of this file).
  void run_scheduler();
  // The intake: takes the pass's files and stores their initial task record (none when
  // stored records already hold all of them); empty when none were taken or the intake
  // failed (logged as "Generate new task failed.").
  std::vector<managers::FileTaskWrapper> generate_new_tasks();
  // The initial record of `handle_files`: KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK under
  // ONDREL, DISPATCH_TASK otherwise; not stored. It holds each file with only the kinds
  // that no stored task record of a stage of this frontend holds for it (a file none are
  // left for stays out), so a restart in the middle of a round never sends the same work
  // through twice; a record that no stage runs holds nothing, since it never runs.
  models::TaskInfo get_initial_task(const std::vector<managers::FileTaskWrapper>& handle_files) const;
  // True when the task-record store holds no record, whatever their status.
  bool is_idling() const;
  // The round's walk over the frontend's stage list.
  void run_task_stages();
  // End of round for the pass's files: reported and dequeued by the facade, then the file
  // cache is emptied. Nothing happens for an empty list.
  void clean_finish_files(const std::vector<managers::FileTaskWrapper>& files);
  // Deletes the file cache unless keep_file_cache is set; a failure is logged.
  void clean_file_cache();
  // Deletes, with an error line each, the records a round left unfinished.
  void check_all_tasks_finished();

  ai_service::scheduler::EmbeddingHolder& embedding_holder() noexcept { return *embedding_holder_; }
  StageRunner& stage_runner() noexcept { return *stage_runner_; }

 private:
  enum class State { STARTING, READY, FAILED };

  // A real-time clock whose sleeps end early once stop() is called, except inside a round:
  // there a sleep is a retry's pause, and cutting it would fail the round's files for a stop.
  class StoppableClock : public ai_service_common::utils::Clock {
   public:
    double monotonic() override;
    void sleep(double seconds) override;
    void stop();
    // While true, stop() does not cut sleeps short (one already cut stays cut).
    void set_in_round(bool in_round);

   private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;  // under mutex_
    bool in_round_ = false;  // under mutex_
  };

  // The task-record store (options_.task_mgr, else the process-wide one), under QUORVA
  // emptied first: the first step of the start-up clean-up, run from the member initialiser.
  managers::task_info::TaskInfoManager& take_task_store();
  // The rest of the start-up clean-up: progress records, queue and file cache (QUORVA only).
  void startup();
  // The frontend's stage list (options_.stages, else the task registry's).
  const StageList& stage_list() const;
  void sleep(double seconds) { clock_->sleep(seconds); }

  SchedulerOptions options_;
  StoppableClock stoppable_clock_;
  ai_service_common::utils::Clock* clock_;
  ai_service_common::utils::Logger& logger_;
  const ai_service_common::config::ServiceFrontend frontend_;
  managers::task_info::TaskInfoManager& task_mgr_;

  std::thread scheduler_thread_;
  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;  // under ended_mutex_: the thread body has returned
  std::atomic<State> state_ = State::STARTING;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex error_mutex_;
  std::string startup_error_;  // under error_mutex_

  std::int64_t schedule_interval_ = 600;
  std::unique_ptr<EmbeddingHolder> embedding_holder_;
  std::unique_ptr<StageRunner> stage_runner_;
};

}  // namespace ai_service::scheduler
