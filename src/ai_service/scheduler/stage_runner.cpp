#include "ai_service/scheduler/stage_runner.h"

#include "ai_service/exceptions/exceptions.h"
#include "ai_service/scheduler/held_files.h"
#include "ai_service/tasks/dispatch/dispatched_kinds.h"
#include "ai_service_common/exceptions/general_exceptions.h"
#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/utils/profiler.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ai_service::scheduler {

using ai_service_common::utils::get_profiler;
using managers::task_info::PersistentTaskInfo;
using models::TaskProgressStatus;

namespace {

// Whether a record has reached its end (the statuses a round's clean-up removes).
bool is_finished(TaskProgressStatus status) {
  return status == TaskProgressStatus::COMPLETED || status == TaskProgressStatus::FAILED;
}

// The stored record `task_id`; the walk only ever asks for records it has just read.
std::shared_ptr<PersistentTaskInfo> stored_record(const managers::task_info::TaskInfoManager& task_mgr,
                                                  const models::TaskUuid& task_id) {
  auto record = task_mgr.get_task_info(task_id);
  if (!record) throw std::runtime_error("Task record " + task_id + " is not stored.");
  return record;
}

}  // namespace

std::string task_record_text(const PersistentTaskInfo& record) {
  const auto& info = record.config();
  return "TaskInfo(" + info.task_id.value_or("None") + ", " + std::string(models::to_string(info.task_type)) + ", " +
         std::to_string(info.files.size()) + " files, " +
         std::string(ai_service_common::record::enum_value(info.status)) + ")";
}

void ResourceManager::run(const std::function<void()>& body) const {
  task_.acquire_resource();
  std::exception_ptr body_error;
  try {
    body();
  } catch (...) {
    body_error = std::current_exception();
  }
  if (!body_error) {
    task_.release_resource();
    return;
  }
  // The release's answer is a success flag only: the stage's own error always goes on, so
  // that the runner fails every record of the stage. A release that fails as well is logged
  // here, since its error must not take the place of the stage's.
  try {
    task_.release_resource();
  } catch (...) {
    if (logger_) logger_->exception("Task type: {} release resource failed.", task_type_text());
  }
  std::rethrow_exception(body_error);
}

std::string ResourceManager::task_type_text() const {
  const auto type = task_.get_task_type();
  return type ? std::string(models::to_string(*type)) : task_.name();
}

StageRunner::StageRunner(managers::task_info::TaskInfoManager& task_mgr, ai_service_common::utils::Logger& logger,
                         FileDataManagerFactory make_file_data_manager)
    : task_mgr_(task_mgr),
      logger_(logger),
      make_file_data_manager_(make_file_data_manager ? std::move(make_file_data_manager)
                                                     : FileDataManagerFactory(&managers::get_file_data_manager)) {}

void StageRunner::run_task_stages(const StageList& stages) {
  // The records stored before the walk: the round's initial record and, after a restart,
  // what the cut-short walk had stored.
  earlier_records_.clear();
  for (const auto& record : task_mgr_.get_task_infos()) earlier_records_.insert(record->task_id());
  walk_roots_.clear();
  first_stage_ = stages.empty() ? std::nullopt : std::optional(stages.front().task_type);
  std::vector<models::TaskType> stage_started;
  for (const TaskRegistryInfo& current_stage : stages) {
    stage_started.push_back(current_stage.task_type);
    const std::string type(models::to_string(current_stage.task_type));

    std::vector<TaskRecord> task_list;
    for (auto& record : task_mgr_.get_task_infos()) {
      if (record->task_type() != current_stage.task_type) continue;
      // Only a round that a restart cut short leaves a record finished before its stage: its
      // follow-ups are stored already (they run in their stages), and running it again would
      // plan its work once more at every restart.
      if (is_finished(record->status())) {
        logger_.info("Task {} finished before a restart. Skip.", task_record_text(*record));
        continue;
      }
      task_list.push_back(std::move(record));
    }
    if (task_list.empty()) {
      logger_.info("No task of type {} found. Skip.", type);
      continue;
    }
    logger_.info("Running task type: {}. Task number: {}", type, task_list.size());

    try {
      auto& profiler = get_profiler(std::string(SCHEDULER_PROFILE));
      auto timer = profiler.record_execution_time_and_count("task_type:" + type);
      ResourceManager(*current_stage.class_, &logger_).run([&] { run_tasks(stage_started, current_stage, task_list); });
    } catch (const ai_service_common::exceptions::AcquireResourceFailedError&) {
      logger_.error("Task type: {} acquire resource failed.", type);
      mark_all_tasks_failed(task_list);
    } catch (const ai_service_common::exceptions::ReleaseResourceFailedError&) {
      logger_.error("Task type: {} release resource failed.", type);
    } catch (...) {
      logger_.exception("Task type: {} failed.", type);
      mark_all_tasks_failed(task_list);
    }
    logger_.info("Task type: {} finished.", type);
  }
}

void StageRunner::run_tasks(const std::vector<models::TaskType>& stage_started, const TaskRegistryInfo& current_stage,
                            const std::vector<TaskRecord>& task_list) {
  for (const TaskRecord& task : task_list) {
    try {
      stored_record(task_mgr_, task->task_id())->update_task_progress(TaskProgressStatus::IN_PROGRESS);
      // The task works on the stored record itself: files its run drops leave the record.
      std::unique_ptr<tasks::tasks::TaskABC> task_instance = current_stage.class_->create(task->config());
      const tasks::dispatch::PassKindsScope pass(
          [this, &task](const models::FileTaskBase& file) { return pass_kinds(task->task_id(), file); });
      if (!run_task_instance(*task_instance)) {
        logger_.error("Task {} failed.", task_instance->to_string());
        handle_task_failure(task);
        continue;
      }
      for (const models::TaskInfo& new_task : task_instance->get_new_subtasks()) {
        if (std::ranges::find(stage_started, new_task.task_type) != stage_started.end()) {
          throw exceptions::BadSubTaskError("Task " + task->task_id() + " generate new task " +
                                            new_task.task_id.value_or("None") + std::string(32, ' ') + "with type " +
                                            std::string(models::to_string(new_task.task_type)) +
                                            " which already started.");
        }
        if (auto id = store_follow_up(new_task)) {
          const auto creator = walk_roots_.find(task->task_id());
          walk_roots_[*id] = creator != walk_roots_.end() ? creator->second : task->task_id();
        }
      }
      stored_record(task_mgr_, task->task_id())->update_task_progress(TaskProgressStatus::COMPLETED);
    } catch (...) {
      logger_.exception("Task {} failed.", task_record_text(*task));
      handle_task_failure(task);
    }
  }
}

std::optional<models::TaskUuid> StageRunner::store_follow_up(const models::TaskInfo& new_task) {
  // A record run again after a restart makes the follow-ups it stored before the restart
  // once more: what a stored record of the same type holds is left out, so that the work is
  // planned once.
  HeldFiles held;
  for (const auto& record : task_mgr_.get_task_infos()) {
    if (record->task_type() == new_task.task_type && record->task_params() == new_task.task_params) {
      held.add(record->config());
    }
  }
  models::TaskInfo left = held.remainder(new_task);
  if (left.files.empty() && !new_task.files.empty()) {
    logger_.info("Every file of a new {} is held by a stored task record; not stored again.",
                 models::to_string(new_task.task_type));
    return std::nullopt;
  }
  return task_mgr_.create_task(std::move(left));
}

std::optional<models::FileTaskTypeSet> StageRunner::pass_kinds(const models::TaskUuid& running,
                                                               const models::FileTaskBase& file) const {
  const auto root = walk_roots_.find(running);
  if (root == walk_roots_.end() && !earlier_records_.contains(running)) return std::nullopt;
  // A record of this walk belongs to the pass of the record that began its line; one stored
  // before the walk, to the walk that a restart cut short, whose records are those stored
  // before this walk, less the first stage's (which include this round's initial record).
  const auto same_pass = [&](const PersistentTaskInfo& record) {
    if (root != walk_roots_.end()) {
      const auto it = walk_roots_.find(record.task_id());
      return it != walk_roots_.end() && it->second == root->second;
    }
    return earlier_records_.contains(record.task_id()) && record.task_type() != first_stage_;
  };
  models::FileTaskTypeSet kinds;
  for (const auto& record : task_mgr_.get_task_infos()) {
    if (!same_pass(*record)) continue;
    if (const auto* held = record->files().find(file)) kinds.insert(held->tasks.begin(), held->tasks.end());
  }
  return kinds;
}

bool StageRunner::run_task_instance(tasks::tasks::TaskABC& task) {
  const bool result = task.run();
  get_profiler(task.task_class().name()).record_file_count(static_cast<std::int64_t>(task.get_info().files.size()));
  return result;
}

void StageRunner::handle_task_failure(const TaskRecord& task) {
  try {
    // The files' marks before the record's: a restart skips a FAILED record as finished, and
    // the round's end completes every file without a failure mark, so a record saved FAILED
    // before its files were marked (a kill, or a mark that fails on a full disk) would end
    // its files as done with nothing done. Unmarked, the record runs again after a restart.
    make_file_data_manager_(false)->set_files_progress(task->files(), models::FileProgressStatus::FAILED,
                                                       models::FileIndexStatus::TASK_LEVEL_FAILED, true);
    stored_record(task_mgr_, task->task_id())->update_task_progress(TaskProgressStatus::FAILED);
    const std::string type(models::to_string(task->task_type()));
    ai_service_common::utils::Metrics metrics;
    metrics[type + ":failed_task_count"] = 1;
    metrics[type + ":failed_task_files_count"] = static_cast<double>(task->files().size());
    get_profiler(std::string(SCHEDULER_PROFILE)).record_metrics(metrics);
  } catch (...) {
    logger_.exception("Handle task failure failed for task {}.", task->task_id());
  }
}

void StageRunner::mark_all_tasks_failed(const std::vector<TaskRecord>& task_list) {
  for (const TaskRecord& task : task_list) handle_task_failure(task);
}

}  // namespace ai_service::scheduler
