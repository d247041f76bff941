#include "ai_service/tasks/video/video_scene_detect_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::video {

const tasks::TaskClass& VideoSceneDetectTask::task_class() {
  static const tasks::TaskClassOf<VideoSceneDetectTask, tasks::ServerTaskClass> cls(
      class_name, models::TaskType::VIDEO_SCENE_DETECT_TASK,
      ai_service_common::server_registry::ServerType::VIDEO_SERVER);
  return cls;
}

VideoSceneDetectTask::VideoSceneDetectTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult VideoSceneDetectTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> VideoSceneDetectTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::video
