#include "ai_service/tasks/image/image_convert_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::image {

const tasks::TaskClass& ImageConvertTask::task_class() {
  static const tasks::TaskClassOf<ImageConvertTask, tasks::TaskClass> cls(class_name,
                                                                          models::TaskType::IMAGE_CONVERT_TASK);
  return cls;
}

ImageConvertTask::ImageConvertTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult ImageConvertTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> ImageConvertTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::image
