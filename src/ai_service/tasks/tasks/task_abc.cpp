/*
 * Supplies the default behaviour of a task class and the fixed sequence around a task's own work.
 * A run first narrows the record to the files the progress store accepts, then calls the derived
 * class's _run, and afterwards passes the failed files to the metrics, the log and the progress
 * store. The class-level half finds a file's result by task type, reads it back as index contents
 * and times the resource hooks. Parsing parameters and creating objects throw NotImplementedError
 * here until a derived class or descriptor replaces them.
 */
#include "ai_service/tasks/tasks/task_abc.h"

#include "ai_service/managers/file_data_manager.h"
#include "ai_service/managers/persistent_data_manager.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/file_utils.h"
#include "ai_service_common/utils/profiler.h"

#include <fmt/format.h>

#include <cstddef>
#include <vector>

namespace ai_service::tasks::tasks {

using ai_service_common::exceptions::NotImplementedError;
using ai_service_common::utils::FileUtils;
using ai_service_common::utils::get_profiler;
using ai_service_common::utils::record_time_and_count;

namespace {

std::string failed_files_text(const std::vector<models::FileFailureDetail>& failed) {
  ai_service_common::record::Json list = ai_service_common::record::Json::array();
  for (const auto& detail : failed) list.push_back(ai_service_common::record::to_json(detail));
  return ai_service_common::record::dump_compact(list);
}

}  // namespace

TaskClass::TaskClass(std::string_view name, std::optional<models::TaskType> task_type)
    : name_(name), task_type_(task_type) {}

void TaskClass::check_overridden() const {
  if (!task_type_) throw NotImplementedError("Class " + name_ + " must override the '_task_type' attribute.");
}

std::unique_ptr<TaskABC> TaskClass::create(models::TaskInfo& /*task_info*/) const {
  throw NotImplementedError("Can't instantiate abstract class " + name_);
}

std::filesystem::path TaskClass::get_result_path(const managers::FileTaskWrapper& file) const {
  // Must come before the next line, which dereferences the optional task type; reading an absent
  // one would be undefined behaviour.
  check_overridden();
  return FileUtils::concat_paths(file.get_file_cache_path(), std::string(models::to_string(*task_type_)) + ".ttr");
}

models::IndexContents TaskClass::get_index_contents(const managers::FileTaskWrapper& file) const {
  models::IndexContent content;
  content.content = FileUtils::load_file(get_result_path(file));
  content.highlight_info = models::HighlightInfo::get_unknown_info();
  models::IndexContents contents;
  contents.contents.push_back(std::move(content));
  return contents;
}

std::string TaskClass::get_index_content_summary(const managers::FileTaskWrapper& file) const {
  std::string summary;
  // A flag is used instead of testing whether summary is empty, so an empty first text still gets
  // its separator: "" and "b" give "\nb".
  bool first = true;
  // The call is virtual, so a class with a typed reader is summarised from its own contents.
  for (const auto& content : get_index_contents(file).contents) {
    if (!first) summary += '\n';
    summary += content.content;
    first = false;
  }
  return summary;
}

std::optional<bool> TaskClass::acquire_resource() const {
  return record_time_and_count(name_, "acquire_resource", [&] { return _acquire_resource(); });
}

std::optional<bool> TaskClass::release_resource() const {
  return record_time_and_count(name_, "release_resource", [&] { return _release_resource(); });
}

std::optional<bool> TaskClass::_acquire_resource() const { return std::nullopt; }

std::optional<bool> TaskClass::_release_resource() const { return std::nullopt; }

TaskABC::TaskABC(models::TaskInfo& task_info, const TaskClass& task_class)
    : task_info_(task_info), task_class_(task_class) {
  // The check runs on the finished descriptor, so a kind's override is reached even though the
  // task itself is still under construction.
  task_class_.check_overridden();
}

const std::any& TaskABC::task_parameter() {
  // The any doubles as the parsed flag. If parsing throws, the assignment never happens and the
  // member stays empty, which is why the next read tries again.
  if (!task_parameter_.has_value()) task_parameter_ = _parse_params();
  return task_parameter_;
}

std::any TaskABC::_parse_params() {
  throw NotImplementedError("Class " + task_class_.name() + " must override the 'task_parameter_type' attribute.");
}

bool TaskABC::run() {
  return record_time_and_count(task_class_.name(), "run", [&] {
    // The assignment follows a completed filter, so a filter that throws leaves the record's files
    // as they were.
    task_info_.files = _update_file_progress_and_filter_error_files();
    const models::TaskResult task_result = _run();
    const std::string task_name = get_task_name();
    const auto failed_count = task_result.failed_file_list.size();
    // The profile is chosen by the class name but the metric by get_task_name(), so the two can
    // differ where a class overrides the latter. A run without failures records 0.
    get_profiler(task_class_.name())
        .record_metrics({{"failed_files_count:" + task_name, static_cast<double>(failed_count)}});
    if (failed_count > 0) {
      utils::logger::get_scheduler_logger().warning("Task {} get failed files: {}", task_name,
                                                    failed_files_text(task_result.failed_file_list));
    }
    // Through the facade: a failed file that carries several task kinds, or none, is marked
    // kind by kind, since the progress store takes single-kind files only.
    managers::FileDataManager().set_files_progress_by_failure_details(task_result.failed_file_list, true);
    // Success is the task's own verdict; failed files do not turn it into false.
    return task_result.success;
  });
}

// Read from the descriptor, so a derived class that passes its own descriptor is named correctly
// without overriding this.
std::string TaskABC::get_task_name() { return task_class_.name(); }

std::string TaskABC::to_string() const {
  // The type printed is the record's, not the descriptor's.
  return fmt::format(
      "Task({}, {})", models::to_string(task_info_.task_type),
      ai_service_common::record::dump_compact(ai_service_common::record::to_json(task_info_.task_params)));
}

models::FileTaskSet<> TaskABC::_update_file_progress_and_filter_error_files() {
  // One save for the whole record: marking file by file rewrote the progress file, which
  // holds every file, once per file.
  const std::vector<models::FileTaskBase> files(task_info_.files.begin(), task_info_.files.end());
  // Answers are matched to files by position, so the vector must not be reordered between this
  // call and the loop.
  const auto answers = managers::get_file_progress_manager().set_each_file_progress(
      files, models::FileProgressStatus::IN_PROGRESS, get_task_name());
  models::FileTaskSet<> kept;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (answers[i]) kept.insert(files[i]);
  }
  return kept;
}

void raise_task_not_implemented(std::string_view class_name) {
  throw NotImplementedError(fmt::format("Task class {} is not implemented yet.", class_name));
}

}  // namespace ai_service::tasks::tasks
