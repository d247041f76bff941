/*
 * Runs a merge over the files of a task record, one at a time. For each file, _run() loads the
 * parsed document, passes it to the virtual merge hook and saves what the hook returns under the
 * result path of the object's own class. Derived classes supply the hook and may use
 * _filter_blocks() to pick the block kinds they need.
 */
#include "ai_service/tasks/document/document_merge_base_task.h"

#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "ai_service_common/utils/file_utils.h"

namespace ai_service::tasks::document {

using ai_service::utils::logger::get_scheduler_logger;

using ai_service_common::models::BlockInfo;
using ai_service_common::models::DocumentBlockType;
using ai_service_common::models::IndexContentInfo;
using ai_service_common::utils::FileUtils;

const tasks::TaskClass& DocumentMergeBaseTask::task_class() {
  static const DocumentMergeTaskClass cls(class_name, models::TaskType::DOCUMENT_MERGE_TASK_BASE);
  return cls;
}

DocumentMergeBaseTask::DocumentMergeBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult DocumentMergeBaseTask::_run() {
  models::TaskResult result;
  // Set once and not changed by failures; callers learn about those from failed_file_list alone.
  result.success = true;
  for (const models::FileTaskBase& task_file : task_info_.files) {
    const managers::FileTaskWrapper file(task_file);
    // The try sits inside the loop, so a file that fails does not stop the ones after it. Saving
    // comes last, so an error in loading or merging leaves the stored result untouched.
    try {
      const auto document_path = DocumentBaseTask::task_class().get_result_path(file);
      const auto document_info = FileUtils::load_record_object<IndexContentInfo>(document_path);
      const models::IndexContents contents = _merge_document_info(document_info);
      // The class of this object (the static task_class() of this base names its own).
      FileUtils::save_record_object(tasks::TaskABC::task_class().get_result_path(file), contents);
    } catch (...) {
      get_scheduler_logger().exception("Error merging file {}", ai_service::tasks::utils::file_path_for_log(file));
      result.failed_file_list.emplace_back(file);
    }
  }
  return result;
}

// The throw lands in the catch of _run(), so a class that forgets to override the hook gets every
// file reported as failed rather than a crash.
models::IndexContents DocumentMergeBaseTask::_merge_document_info(const IndexContentInfo& /*document_info*/) {
  throw ai_service_common::exceptions::NotImplementedError("");
}

std::vector<models::TaskInfo> DocumentMergeBaseTask::get_new_subtasks() { return {}; }

// Returns copies, so the result does not depend on the document's lifetime. An empty set of kinds
// gives an empty list.
std::vector<BlockInfo> DocumentMergeBaseTask::_filter_blocks(const IndexContentInfo& document_info,
                                                             const std::set<DocumentBlockType>& block_types) {
  std::vector<BlockInfo> blocks;
  for (const BlockInfo& block : document_info.blocks) {
    if (block_types.contains(ai_service_common::models::block_type_of(block))) blocks.push_back(block);
  }
  return blocks;
}

}  // namespace ai_service::tasks::document
