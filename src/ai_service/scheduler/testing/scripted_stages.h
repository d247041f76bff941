// Scripted stage classes for the scheduler's tests: task classes whose resource hooks, runs
// and follow-up records do what the test's script says, and record what was asked of them;
// and the reader of the scheduler's metrics that those tests check.
//
// Thread safety: not thread-safe; for the scheduler thread (or a test that drives it).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/scheduler/stage_runner.h"
#include "ai_service/tasks/task_registry/task_registry.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/utils/profiler.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::scheduler::testing {

// What the tasks of one scripted class do.
struct StageScript {
  // Thrown by the class's acquire / release hook when set; otherwise the hook returns
  // `acquire_result` / `release_result`.
  std::function<void()> acquire_error;
  std::function<void()> release_error;
  std::optional<bool> acquire_result;
  std::optional<bool> release_result;
  // The work of each task; the default succeeds with no failed file.
  std::function<models::TaskResult(models::TaskInfo&)> run;
  // The follow-up records every task of the class returns.
  std::vector<models::TaskInfo> subtasks;

  // What happened.
  int acquires = 0;
  int releases = 0;
  std::vector<std::string> runs;  // the task id of each record run, in order
};

class ScriptedTask : public tasks::tasks::TaskABC {
 public:
  ScriptedTask(models::TaskInfo& task_info, const tasks::tasks::TaskClass& cls, StageScript& script)
      : TaskABC(task_info, cls), script_(script) {}

  std::vector<models::TaskInfo> get_new_subtasks() override { return script_.subtasks; }

 protected:
  models::TaskResult _run() override {
    script_.runs.push_back(task_info_.task_id.value_or(""));
    if (script_.run) return script_.run(task_info_);
    models::TaskResult result;
    result.success = true;
    return result;
  }

 private:
  StageScript& script_;
};

class ScriptedClass : public tasks::tasks::TaskClass {
 public:
  ScriptedClass(const std::string& name, models::TaskType type, StageScript& script)
      : TaskClass(name, type), script_(script) {}

  std::unique_ptr<tasks::tasks::TaskABC> create(models::TaskInfo& task_info) const override {
    return std::make_unique<ScriptedTask>(task_info, *this, script_);
  }

 protected:
  std::optional<bool> _acquire_resource() const override {
    ++script_.acquires;
    if (script_.acquire_error) script_.acquire_error();
    return script_.acquire_result;
  }
  std::optional<bool> _release_resource() const override {
    ++script_.releases;
    if (script_.release_error) script_.release_error();
    return script_.release_result;
  }

 private:
  StageScript& script_;
};

// A stage list of scripted classes, one per task type given, in that order. Each class is
// named "Scripted" + the position ("Scripted0", ...) unless a name is given.
class ScriptedStages {
 public:
  ScriptedStages(std::vector<models::TaskType> types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto& script = scripts_[types[i]];
      classes_.push_back(std::make_unique<ScriptedClass>("ScriptedStage" + std::to_string(i), types[i], script));
      stages_.push_back({types[i], classes_.back().get(), {}});
    }
  }
  ScriptedStages(const ScriptedStages&) = delete;
  ScriptedStages& operator=(const ScriptedStages&) = delete;

  StageScript& operator[](models::TaskType type) { return scripts_.at(type); }
  const tasks::task_registry::StageList& stages() const { return stages_; }

 private:
  std::map<models::TaskType, StageScript> scripts_;
  std::vector<std::unique_ptr<ScriptedClass>> classes_;
  tasks::task_registry::StageList stages_;
};

// A record of `type` over `files`, not stored.
inline models::TaskInfo task_of(models::TaskType type, const std::vector<models::FileTaskBase>& files = {}) {
  models::TaskInfo info;
  info.task_type = type;
  for (const auto& file : files) info.files.insert(file);
  return info;
}

// The value of metric `name` in the profile the scheduler and its runner write.
inline double scheduler_metric(const std::string& name) {
  return ai_service_common::utils::get_profiler(std::string(SCHEDULER_PROFILE)).profile().snapshot().get(name);
}

}  // namespace ai_service::scheduler::testing
