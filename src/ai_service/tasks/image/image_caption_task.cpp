#include "ai_service/tasks/image/image_caption_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::image {

const tasks::TaskClass& ImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<ImageCaptionTask, tasks::ServerTaskClass> cls(
      class_name, models::TaskType::IMAGE_CAPTION_TASK,
      ai_service_common::server_registry::ServerType::IMAGE_CAPTION_SERVER);
  return cls;
}

ImageCaptionTask::ImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult ImageCaptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> ImageCaptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::image
