// The base of the two dispatchers of a document's embedded images. For each document of its
// record it reads the parsed document (DocumentBaseTask's result path) and makes one generated
// file task per image block, from the block's image path alone, in document order, with no
// de-duplication and no look at the image file; all images of the record then go, in batches,
// into the follow-up records of the task types that _get_dispatch_image_types names.
//
// A document whose parsed document is missing or invalid fails alone (UNKNOWN_ERROR) after the
// error line "Failed to process document: <error>" with a newline and the trace; the images it
// gave before the error stay. The run succeeds even when every document failed; an error
// outside the per-document step (the frontend setting, the batching) leaves the run.
//
// Its class-level resource hooks reserve nothing and return true. Its own task type has no
// stage: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

// The class kind of the document image dispatchers: resource hooks that reserve nothing and
// answer true.
class DocumentDispatchTaskClass : public tasks::TaskClass {
 public:
  using tasks::TaskClass::TaskClass;

 protected:
  std::optional<bool> _acquire_resource() const override { return true; }
  std::optional<bool> _release_resource() const override { return true; }
};

class DocumentDispatchTask : public tasks::TaskABC {
 public:
  static constexpr std::string_view class_name = "DocumentDispatchTask";
  static const tasks::TaskClass& task_class();

  // The follow-up records built by the last run; empty before it ends.
  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  // For derived classes, with their own descriptor.
  DocumentDispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);

  // The task types of the follow-up records. The base: none.
  virtual std::set<models::TaskType> _get_dispatch_image_types() const;

  models::TaskResult _run() override;

  // The follow-up records of `file_tasks`, batched per type of _get_dispatch_image_types.
  std::vector<models::TaskInfo> _get_image_tasks(const std::vector<managers::FileTaskWrapper>& file_tasks) const;

  std::vector<models::TaskInfo> _sub_tasks;
  std::vector<managers::FileTaskWrapper> _failed_list;
};

}  // namespace ai_service::tasks::document
