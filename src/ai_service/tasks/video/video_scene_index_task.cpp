/*
 * Fits the shared indexing of IndexTaskBase to scene contents: the constructor hands the base
 * VideoSceneInfoTask's descriptor as its one source class, and file_task_type() gives the kind.
 */
#include "ai_service/tasks/video/video_scene_index_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/video/video_scene_info_task.h"

namespace ai_service::tasks::video {

const tasks::TaskClass& VideoSceneIndexTask::task_class() {
  // Built on the first call and kept for the life of the process, so callers may hold the returned
  // reference.
  static const tasks::TaskClassOf<VideoSceneIndexTask, tasks::TaskClass> cls(class_name,
                                                                             models::TaskType::VIDEO_SCENE_INDEX_TASK);
  return cls;
}

VideoSceneIndexTask::VideoSceneIndexTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : index::IndexTaskBase(task_info, cls, {&VideoSceneInfoTask::task_class()}) {}

models::FileTaskType VideoSceneIndexTask::file_task_type() const { return models::FileTaskType::VIDEO_SCENE_CAPTION; }

}  // namespace ai_service::tasks::video
