// The base of the document merge tasks. For each file of its record it loads the file's parsed
// document (DocumentBaseTask's result path), hands it to the merge hook of the concrete class
// and stores the returned IndexContents as the class's own result file. Its own task type has
// no stage.
//
// A file whose merge fails in any step is logged ("Error merging file <path>", with the trace;
// the uuid when the path cannot be read) and reported with UNKNOWN_ERROR; nothing is written
// for it, so a result file of an earlier run stays. The run itself always succeeds.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/index_content_info.h"

#include <set>
#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

// The class kind of the merge tasks: each stores a file's merged contents as an
// IndexContents record, which its class-level reader loads.
using DocumentMergeTaskClass = tasks::IndexContentsReader<tasks::TaskClass>;

class DocumentMergeBaseTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DocumentMergeBaseTask";
  static const tasks::TaskClass& task_class();

  // Merge tasks create no follow-up records.
  std::vector<models::TaskInfo> get_new_subtasks() override;

  // The blocks of `document_info` whose kind is in `block_types`, in document order.
  static std::vector<ai_service_common::models::BlockInfo> _filter_blocks(
      const ai_service_common::models::IndexContentInfo& document_info,
      const std::set<ai_service_common::models::DocumentBlockType>& block_types);

 protected:
  // For derived classes, with their own descriptor.
  DocumentMergeBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);

  models::TaskResult _run() override;

  // The merge hook. The base throws NotImplementedError.
  virtual models::IndexContents _merge_document_info(const ai_service_common::models::IndexContentInfo& document_info);
};

}  // namespace ai_service::tasks::document
