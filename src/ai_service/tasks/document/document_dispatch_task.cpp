/*
 * Turns the image blocks of parsed documents into follow-up task records. A run walks the record's
 * files, loads each parsed document and collects its image paths into one list, noting documents
 * that throw in _failed_list. After the loop the list is batched into _sub_tasks, which
 * get_new_subtasks hands out, so the run must come first.
 */
#include "ai_service/tasks/document/document_dispatch_task.h"

#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/models/index_content_info.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <exception>

namespace ai_service::tasks::document {

using ai_service_common::models::ImageBlock;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::utils::FileUtils;
using ai_service::utils::logger::get_scheduler_logger;

namespace {

// The text of the error being handled.
std::string current_error_text() {
  // Rethrows the error in flight to learn its type, so it may be called only from inside a catch
  // block; with no active exception, the bare throw would terminate the process.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

const tasks::TaskClass& DocumentDispatchTask::task_class() {
  static const DocumentDispatchTaskClass cls(class_name, models::TaskType::DOCUMENT_DISPATCH_TASK);
  return cls;
}

DocumentDispatchTask::DocumentDispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

std::set<models::TaskType> DocumentDispatchTask::_get_dispatch_image_types() const { return {}; }

models::TaskResult DocumentDispatchTask::_run() {
  std::vector<managers::FileTaskWrapper> image_files;
  for (const models::FileTaskBase& task_file : task_info_.files) {
    // Built outside the try because the handler below needs it to record the failure.
    const managers::FileTaskWrapper file(task_file);
    try {
      const auto document = FileUtils::load_record_object<IndexContentInfo>(
          DocumentBaseTask::task_class().get_result_path(file));
      for (const auto& block : document.blocks) {
        if (const auto* image = std::get_if<ImageBlock>(&block)) {
          image_files.push_back(managers::FileTaskWrapper::from_file_path(image->image_path));
        }
      }
    } catch (...) {
      _failed_list.push_back(file);
      get_scheduler_logger().error("Failed to process document: {}\n{}", current_error_text(),
                                   ai_service_common::utils::current_exception_trace());
    }
  }
  // Batching waits until every document is read, so a batch can mix images of several documents:
  // two documents of three images each fill batches of four and two, not three and three.
  _sub_tasks = _get_image_tasks(image_files);
  models::TaskResult result;
  // Document failures are reported per file through failed_file_list, not through this flag.
  result.success = true;
  for (const auto& file : _failed_list) result.failed_file_list.emplace_back(file);
  return result;
}

std::vector<models::TaskInfo> DocumentDispatchTask::get_new_subtasks() { return _sub_tasks; }

std::vector<models::TaskInfo> DocumentDispatchTask::_get_image_tasks(
    const std::vector<managers::FileTaskWrapper>& file_tasks) const {
  const auto types = _get_dispatch_image_types();
  // The set gives each type once, in the order of the enum's values, which fixes the order of the
  // types passed on.
  return ai_service::tasks::utils::create_tasks_from_file_task_wrappers(
      file_tasks, std::vector<models::TaskType>(types.begin(), types.end()));
}

}  // namespace ai_service::tasks::document
