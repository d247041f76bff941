#include "ai_service/tasks/index/index_task_base.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& IndexTaskBase::task_class() {
  static const tasks::TaskClass cls(class_name, models::TaskType::INDEX_TASK_BASE);
  return cls;
}

IndexTaskBase::IndexTaskBase(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

}  // namespace ai_service::tasks::index
