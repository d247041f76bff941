#include "ai_service/tasks/face/face_recognition_task.h"

#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/server_registry/server_type.h"

namespace ai_service::tasks::face {

const tasks::TaskClass& FaceRecognitionTask::task_class() {
  static const tasks::TaskClassOf<FaceRecognitionTask, tasks::IndexContentsReader<tasks::ServerTaskClass>> cls(
      class_name, models::TaskType::FACE_RECOGNITION_TASK,
      ai_service_common::server_registry::ServerType::FACE_RECOGNITION_SERVER);
  return cls;
}

FaceRecognitionTask::FaceRecognitionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult FaceRecognitionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> FaceRecognitionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::face
