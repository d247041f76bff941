// The base of the two dispatchers of a document's embedded images. Its own task type has no stage.
// Its class-level resource hooks reserve nothing and return true; the answer is a success flag
// only, so an error that escapes one of its stages still fails the stage's records.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/task_abc.h"

#include <optional>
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

 protected:
  // For derived classes, with their own descriptor.
  DocumentDispatchTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);
};

}  // namespace ai_service::tasks::document
