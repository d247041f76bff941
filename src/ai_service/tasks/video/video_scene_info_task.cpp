#include "ai_service/tasks/video/video_scene_info_task.h"

#include "ai_service/tasks/tasks/task_abc.h"

namespace ai_service::tasks::video {

const tasks::TaskClass& VideoSceneInfoTask::task_class() {
  static const tasks::TaskClassOf<VideoSceneInfoTask, tasks::TaskClass> cls(class_name,
                                                                            models::TaskType::VIDEO_SCENE_INFO_TASK);
  return cls;
}

VideoSceneInfoTask::VideoSceneInfoTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult VideoSceneInfoTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> VideoSceneInfoTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::video
