#include "ai_service/tasks/index/image_caption_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::index {

const tasks::TaskClass& ImageCaptionIndexTask::task_class() {
  static const tasks::TaskClassOf<ImageCaptionIndexTask, tasks::TaskClass> cls(
      class_name, models::TaskType::IMAGE_CAPTION_INDEX_TASK);
  return cls;
}

ImageCaptionIndexTask::ImageCaptionIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : IndexTaskBase(task_info, cls) {}

models::TaskResult ImageCaptionIndexTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> ImageCaptionIndexTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::index
