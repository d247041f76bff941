/*
 * Runs indexing work in passes on a thread of its own. Construction picks the injected or
 * process-wide collaborators and, under QUORVA, clears what an earlier run left; the thread then
 * waits for the servers, reloads the embedding contexts and loops. In a pass the queued files
 * become a task record, the stages work on the stored records, and the clean-up takes away
 * records, files and cache. The record store links these steps: it decides whether a pass idles,
 * and what it still holds from an interrupted round is left out of the new record. Stopping works
 * through a flag and a clock whose sleeps can be cut short.
 */
#include "ai_service/scheduler/scheduler.h"

#include "ai_service/config/settings.h"
#include "ai_service/managers/file_data_manager_with_pipeline.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/scheduler/held_files.h"
#include "ai_service/scheduler/readiness.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/folders.h"
#include "ai_service_common/utils/profiler.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace ai_service::scheduler {

using ai_service_common::config::ServiceFrontend;
using ai_service_common::utils::get_profiler;
using managers::FileTaskWrapper;

// ---------------------------------------------------------------------------------------
// StoppableClock

double Scheduler::StoppableClock::monotonic() { return ai_service_common::utils::system_clock().monotonic(); }

void Scheduler::StoppableClock::sleep(double seconds) {
  if (seconds <= 0) return;
  std::unique_lock lock(mutex_);
  // The predicate is tested before blocking as well, so a sleep begun after stop() outside a round
  // returns at once. Inside a round it stays false, and the sleep runs its full length even when a
  // stop is pending.
  stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_ && !in_round_; });
}

void Scheduler::StoppableClock::set_in_round(bool in_round) {
  {
    std::lock_guard lock(mutex_);
    in_round_ = in_round;
  }
  // Leaving a round can make the predicate true for a stop that is already pending, so sleepers
  // have to test it again.
  stopped_.notify_all();
}

void Scheduler::StoppableClock::stop() {
  {
    // Changed under the mutex so that a sleeper cannot miss the notification between testing the
    // predicate and blocking.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

// ---------------------------------------------------------------------------------------
// Construction and the thread

Scheduler::Scheduler(SchedulerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &stoppable_clock_),
      logger_(options_.logger ? *options_.logger : utils::logger::get_scheduler_logger()),
      frontend_(options_.frontend ? *options_.frontend
                                  : ai_service_common::config::get_service_settings().service_frontend),
      task_mgr_(take_task_store()) {
  // Set before startup(), which calls it under QUORVA. take_task_store() has already run from the
  // initialiser list and must not rely on this default.
  if (!options_.make_file_data_manager) options_.make_file_data_manager = &managers::get_file_data_manager;
  startup();
  schedule_interval_ = config::get_common_settings()->schedule_interval;
  embedding_holder_ = std::make_unique<EmbeddingHolder>(
      logger_, socket_request_wrapper::ClientEnvironment{clock_, &logger_}, options_.embedding_switch);
  stage_runner_ = std::make_unique<StageRunner>(task_mgr_, logger_, options_.make_file_data_manager);
}

Scheduler::~Scheduler() {
  // Has to come before the join, which would otherwise wait for a loop that nothing else ends.
  stop();
  if (scheduler_thread_.joinable()) scheduler_thread_.join();
}

void Scheduler::start() {
  if (scheduler_thread_.joinable()) throw std::logic_error("Scheduler already started");
  scheduler_thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "scheduler");
    scheduler();
    {
      // Reached after a failed start-up too, because scheduler() catches that error and returns.
      std::lock_guard lock(ended_mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
  });
}

std::string Scheduler::startup_error() const {
  std::lock_guard lock(error_mutex_);
  return startup_error_;
}

void Scheduler::stop() {
  // The flag goes first, so a sleep woken by the next line finds it set. Only the built-in clock
  // is woken; one passed in the options finishes its sleep.
  stopping_.store(true);
  stoppable_clock_.stop();
}

bool Scheduler::wait_stopped(double seconds) {
  std::unique_lock lock(ended_mutex_);
  return ended_changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [this] { return ended_ || !scheduler_thread_.joinable(); });
}

// Called while members are still being initialised, so it may use only those declared before
// task_mgr_, such as options_ and frontend_.
managers::task_info::TaskInfoManager& Scheduler::take_task_store() {
  const bool clean = frontend_ == ServiceFrontend::QUORVA;
  if (options_.task_mgr) {
    if (clean) options_.task_mgr->force_remove_all_info();
    return *options_.task_mgr;
  }
  // The folder goes before the process-wide store, if not built yet, loads it: a record file
  // that does not load cannot stop a start that would delete it anyway.
  if (clean) managers::force_remove_all_task_info();
  return managers::get_task_info_manager();
}

void Scheduler::startup() {
  if (frontend_ != ServiceFrontend::QUORVA) return;
  // The task records are gone already (take_task_store).
  auto file_data_manager = options_.make_file_data_manager(false);
  file_data_manager->delete_all_progress();
  file_data_manager->clear_queue();
  clean_file_cache();
  logger_.info("Startup cleanup finished.");
}

void Scheduler::scheduler() {
  logger_.info("Scheduler start to initialize.");
  try {
    const ReadinessWait wait{.frontend = frontend_,
                             .enabled = config::get_common_settings()->wait_inference_server_ready,
                             .timeout = options_.readiness_timeout,
                             .stop_requested = [this] { return stopping_.load(); }};
    wait_all_inference_server_ready(wait, *clock_, logger_);
    embedding_holder_->reload();
  } catch (const ReadinessWaitStopped&) {
    // The state stays STARTING here, so a requested stop is not reported as a failed start.
    logger_.info("Scheduler stopped before it was ready.");
    return;
  } catch (...) {
    // Without this the flag would never be raised and the program would wait for ever.
    {
      std::lock_guard lock(error_mutex_);
      startup_error_ = ai_service_common::utils::exception_trace(std::current_exception());
    }
    logger_.exception("Scheduler failed to initialize.");
    // Stored after the error text and with release order: a thread that reads FAILED through
    // startup_failed() then finds the text in place.
    state_.store(State::FAILED, std::memory_order_release);
    return;
  }
  state_.store(State::READY, std::memory_order_release);
  logger_.info("Scheduler initialized. start scheduler loop.");

  while (!stopping_.load()) {
    try {
      run_scheduler();
    } catch (...) {
      logger_.error("Scheduler meet unexpected errors.\n{}\nRetry after 10 minutes.",
                    ai_service_common::utils::current_exception_trace());
      // Unwinding has already taken the clock out of its round, so a stop can cut this pause
      // short.
      sleep(FAILED_PASS_RETRY_SECONDS);
    }
  }
}

// ---------------------------------------------------------------------------------------
// One pass

void Scheduler::run_scheduler() {
  const std::vector<FileTaskWrapper> files = generate_new_tasks();
  // The store decides, not the files just taken: records left by an interrupted round get their
  // round even when the queue gave nothing.
  if (is_idling()) {
    embedding_holder_->release_embedding_context();
    auto timer = get_profiler(std::string(SCHEDULER_PROFILE)).record_execution_time_and_count("idle_time");
    sleep(static_cast<double>(schedule_interval_));
    return;
  }
  // From here to the end of the round a stop waits: the round's end is the safe point.
  struct InRound {
    StoppableClock& clock;
    explicit InRound(StoppableClock& c) : clock(c) { clock.set_in_round(true); }
    // Also runs when a step of the round throws; otherwise the clock would stay in its round state
    // and ignore stops.
    ~InRound() { clock.set_in_round(false); }
  } in_round(stoppable_clock_);
  embedding_holder_->hold_embedding_context();
  logger_.info("Scheduler start one round.");
  {
    // The enclosing block destroys the timer before the clean-up, which therefore stays out of
    // this figure.
    auto timer = get_profiler(std::string(SCHEDULER_PROFILE)).record_execution_time_and_count("run_task_stages");
    run_task_stages();
  }
  logger_.info("Scheduler finished one round.");
  // Finished records go first, because check_all_tasks_finished() treats whatever is still stored
  // as unfinished and deletes it with an error line.
  task_mgr_.clean_finished_tasks();
  clean_finish_files(files);
  check_all_tasks_finished();
  logger_.info("Scheduler environment check finished.");
}

std::vector<FileTaskWrapper> Scheduler::generate_new_tasks() {
  try {
    const bool use_pipeline = frontend_ == ServiceFrontend::ONDREL;
    auto file_data_manager = options_.make_file_data_manager(use_pipeline);
    const auto settings = config::get_common_settings();
    // The smaller setting wins: with 100 files per run and a queue size of 40, at most 40 are
    // moved and then taken.
    const std::int64_t bound = std::min(settings->max_files_one_run, settings->max_queue_size);
    if (use_pipeline) {
      auto* pipeline = dynamic_cast<managers::FileDataManagerWithPipeline*>(file_data_manager.get());
      if (!pipeline) throw std::logic_error("The pipeline facade was asked for and not given");
      pipeline->load_pipeline_tasks_to_queue(bound);
    }
    std::vector<FileTaskWrapper> files = file_data_manager->get_files_from_queue(bound);
    if (files.empty()) return {};
    models::TaskInfo initial_task = get_initial_task(files);
    logger_.info("Found {} files in queue,handle {} files in this round.", files.size(), files.size());
    // Files whose every kind a stored record already holds are the work of a round that a
    // restart interrupted: that record carries them on, and this round's end removes them.
    if (initial_task.files.empty()) {
      logger_.info("Every file taken is held by a stored task record; no new initial task.");
    } else {
      task_mgr_.create_task(std::move(initial_task));
    }
    return files;
  } catch (...) {
    // A failed intake does not fail the pass, so the 600-second pause is not used. The pass goes
    // on with the records already stored, or idles when there are none.
    logger_.exception("Generate new task failed.");
    return {};
  }
}

models::TaskInfo Scheduler::get_initial_task(const std::vector<FileTaskWrapper>& handle_files) const {
  models::TaskInfo task;
  task.task_type = frontend_ == ServiceFrontend::ONDREL ? models::TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK
                                                         : models::TaskType::DISPATCH_TASK;
  // Records stored when a pass begins are those of a round that did not finish (every
  // finished round removes its records). Only those that a stage of this frontend runs
  // carry their files on: a record of a type no stage runs (left by a run under another
  // frontend) is deleted unrun at the round's end, and a file it held must not end the
  // round as done with nothing done for it.
  const StageList& stages = stage_list();
  HeldFiles held;
  for (const auto& record : task_mgr_.get_task_infos()) {
    const auto type = record->task_type();
    if (std::ranges::any_of(stages, [type](const auto& stage) { return stage.task_type == type; })) {
      held.add(record->config());
    }
  }
  for (const auto& file : handle_files) {
    // remainder() works on a copy, so the caller's list keeps its kinds for the clean-up. If a
    // stored record holds OCR for a file queued with OCR and caption, the new record gets that
    // file with caption only.
    if (auto left = held.remainder(static_cast<const models::FileTaskBase&>(file))) task.files.insert(*std::move(left));
  }
  return task;
}

bool Scheduler::is_idling() const { return task_mgr_.get_task_infos().empty(); }

// Handed out by reference, so a list supplied through options_.stages has to outlive the round
// that walks it.
const StageList& Scheduler::stage_list() const {
  return options_.stages ? options_.stages(frontend_) : tasks::task_registry::task_stage_registry(frontend_);
}

void Scheduler::run_task_stages() { stage_runner_->run_task_stages(stage_list()); }

void Scheduler::clean_finish_files(const std::vector<FileTaskWrapper>& files) {
  // A round that only worked on leftover records took no files, and it leaves both the queue and
  // the file cache alone.
  if (files.empty()) return;
  // Uses the same pipeline choice as the intake, so files are reported through the kind of facade
  // they were taken from.
  auto file_data_manager = options_.make_file_data_manager(frontend_ == ServiceFrontend::ONDREL);
  file_data_manager->clean_finished_files(files);
  clean_file_cache();
}

void Scheduler::clean_file_cache() {
  if (config::get_common_settings()->keep_file_cache) return;
  const auto& cache = ai_service_common::utils::get_service_file_cache_path();
  // The error stops here so that a cache that cannot be deleted does not keep the round from its
  // last step, the removal of leftover records.
  try {
    ai_service_common::utils::FileUtils::delete_directory(cache);
  } catch (...) {
    logger_.exception("Delete file {} failed.", cache.string());
  }
}

// Covers records whose type no stage runs as well. If they stayed, is_idling() would remain false
// and each pass would start another round for them without a pause.
void Scheduler::check_all_tasks_finished() {
  for (const auto& record : task_mgr_.get_task_infos()) {
    logger_.error("Task {} not finished. Delete it.", task_record_text(*record));
    task_mgr_.delete_task_info(record->task_id());
  }
}

}  // namespace ai_service::scheduler
