// The base of every task of the pipeline, and the value that stands for a task class.
//
// A task class is two things here:
//   - a C++ class derived from TaskABC, whose objects each work on one task record
//     (constructed from the record, run once, asked once for follow-up records);
//   - one TaskClass object, its class-level facts and operations: the exact class name (it
//     names the class's metric profile and appears in process flows), the task type, the
//     result file of a file, the reader of that file, and the resource hooks around which
//     the stage runner reserves an inference server. The stage lists hold these objects.
//
// Every task class C provides
//     static const TaskClass& task_class();     // its one descriptor, made at first use
//     explicit C(models::TaskInfo& task_info, const TaskClass& cls = task_class());
// The descriptor argument lets a class derived from C construct C's part with its own
// descriptor, so that the class data seen inside every operation is that of the class the
// object (or the call) belongs to. A descriptor that can make objects is a
// TaskClassOf<C, Kind> (Kind: TaskClass, or a kind that replaces class-level operations such
// as ServerTaskClass); a descriptor of a class that cannot be instantiated is a bare Kind.
//
//   TaskInfo& record = stored->config();
//   const TaskClass& cls = *stage.class_;
//   cls.acquire_resource();
//   std::unique_ptr<TaskABC> task = cls.create(record);
//   if (task->run()) for (auto& next : task->get_new_subtasks()) store.create_task(next);
//   cls.release_resource();
//
// Thread safety: descriptors are immutable after construction and safe from any thread;
// their class-level operations share nothing between calls. A task object belongs to one
// thread (the scheduler's). The progress store it writes locks itself.
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::tasks::tasks {

class TaskABC;

// The class-level facts and operations of one task class.
class TaskClass {
 public:
  // `name` is the class's exact name ("OcrTask"); `task_type` is absent only for a class
  // that may not be constructed (construction then fails in check_overridden).
  TaskClass(std::string_view name, std::optional<models::TaskType> task_type);
  virtual ~TaskClass() = default;
  TaskClass(const TaskClass&) = delete;
  TaskClass& operator=(const TaskClass&) = delete;

  // The class's name: the profile id of its metrics and the task name in process flows.
  const std::string& name() const noexcept { return name_; }
  std::optional<models::TaskType> get_task_type() const noexcept { return task_type_; }

  // Throws NotImplementedError "Class <name> must override the '_task_type' attribute."
  // when the class has no task type. Kinds add their own checks.
  virtual void check_overridden() const;

  // A new task object of this class for `task_info`, which it works on in place (the
  // record must outlive the object). Throws what the constructor throws, and
  // NotImplementedError for a class that cannot be instantiated.
  virtual std::unique_ptr<TaskABC> create(models::TaskInfo& task_info) const;

  // <cache folder of file>/<value of the task type>.ttr; nothing is created. Throws
  // NotImplementedError (as check_overridden) for a class without a task type, and what the
  // file's cache path throws.
  std::filesystem::path get_result_path(const managers::FileTaskWrapper& file) const;

  // The class's result file for `file` read back as index contents. The base reads the
  // whole file as one UTF-8 text and returns one content with an UNKNOWN highlight; classes
  // whose results are indexed replace it with a typed read. Throws the read errors of
  // FileUtils::load_file (a missing file: "File <path> does not exist.").
  virtual models::IndexContents get_index_contents(const managers::FileTaskWrapper& file) const;

  // The contents' texts of get_index_contents joined by "\n" (nothing after the last).
  std::string get_index_content_summary(const managers::FileTaskWrapper& file) const;

  // Call the hooks below and return their result unchanged; each call that returns is timed
  // and counted under "acquire_resource" / "release_resource" in the profile named by the
  // class. Absent means "nothing reserved" (read as false by the stage runner); the hooks'
  // errors pass through (AcquireResourceFailedError, ReleaseResourceFailedError for the
  // inference-server tasks).
  std::optional<bool> acquire_resource() const;
  std::optional<bool> release_resource() const;

 protected:
  // The resource hooks. The base reserves nothing and returns absent.
  virtual std::optional<bool> _acquire_resource() const;
  virtual std::optional<bool> _release_resource() const;

 private:
  std::string name_;
  std::optional<models::TaskType> task_type_;
};

// The descriptor of an instantiable class T, of kind `Kind` (TaskClass or a kind derived
// from it, whose constructor arguments it takes): create() makes a T with this descriptor.
template <class T, class Kind = TaskClass>
class TaskClassOf final : public Kind {
 public:
  using Kind::Kind;

  std::unique_ptr<TaskABC> create(models::TaskInfo& task_info) const override {
    return std::make_unique<T>(task_info, *this);
  }
};

class TaskABC {
 public:
  // Keeps `task_info` itself (the stored record: files the run drops leave the record) and
  // checks the class (check_overridden of `task_class`). `task_class` must outlive the task;
  // descriptors live for the process.
  TaskABC(models::TaskInfo& task_info, const TaskClass& task_class);
  virtual ~TaskABC() = default;
  TaskABC(const TaskABC&) = delete;
  TaskABC& operator=(const TaskABC&) = delete;

  // The class this object belongs to (the most derived one).
  const TaskClass& task_class() const noexcept { return task_class_; }

  // The parsed parameters, parsed by _parse_params at the first read and kept. A class
  // without parameters (the base) throws NotImplementedError "Class <name> must override
  // the 'task_parameter_type' attribute."; a parse error passes and is tried again at the
  // next read.
  const std::any& task_parameter();

  // The common run: keeps only the files whose progress could be set in progress, runs
  // _run, records the failed files (count metric, warning, progress store) and returns the
  // result's success. Timed and counted as "run" in the profile of the class when it
  // returns. Errors of the filter, of _run and of the progress store pass through.
  bool run();

  // The follow-up task records, not yet stored. Asked only after a successful run.
  virtual std::vector<models::TaskInfo> get_new_subtasks() = 0;

  // The name in process flows and metric names: the class name.
  virtual std::string get_task_name();

  models::TaskInfo& get_info() noexcept { return task_info_; }
  const models::TaskInfo& get_info() const noexcept { return task_info_; }

  // "Task(<task type value>, <task parameters as compact JSON>)".
  std::string to_string() const;

 protected:
  // The task's work on get_info().files; reports every file that failed.
  virtual models::TaskResult _run() = 0;

  // Parses get_info().task_params into the class's parameter record. The base has none.
  virtual std::any _parse_params();

  // The start-of-run filter: sets each file in progress (process flow: the task name) and
  // returns those the progress store accepted, in record order; cancelled or failed files
  // are left out, generated files always kept. A task that tracks no progress of its own
  // (the dispatch) keeps every file.
  virtual models::FileTaskSet<> _update_file_progress_and_filter_error_files();

  models::TaskInfo& task_info_;

 private:
  const TaskClass& task_class_;
  std::any task_parameter_;
};

// Thrown by a stage class whose work is not part of this build: NotImplementedError
// "Task class <name> is not implemented yet.".
[[noreturn]] void raise_task_not_implemented(std::string_view class_name);

}  // namespace ai_service::tasks::tasks
