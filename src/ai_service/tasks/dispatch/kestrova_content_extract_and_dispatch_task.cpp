#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::dispatch {

const tasks::TaskClass& KestrovaContentExtractAndDispatchTask::task_class() {
  static const tasks::TaskClassOf<KestrovaContentExtractAndDispatchTask, tasks::TaskClass> cls(
      class_name, models::TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK);
  return cls;
}

KestrovaContentExtractAndDispatchTask::KestrovaContentExtractAndDispatchTask(models::TaskInfo& task_info,
                                                                             const tasks::TaskClass& cls)
    : DispatchTask(task_info, cls) {}

models::TaskResult KestrovaContentExtractAndDispatchTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> KestrovaContentExtractAndDispatchTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::dispatch
