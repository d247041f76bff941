/*
 * Sends the paths of a record's images to the face server in one request and writes one
 * index-contents file per answered image. The reply is validated as a whole first, then the paths
 * the server failed are listed, then the results are stored one by one, so server failures precede
 * storage failures in the returned list. Paths from the reply are turned back into files through
 * the same map that built the request, which is how an unrequested path is noticed.
 */
#include "ai_service/tasks/face/face_recognition_task.h"

#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <exception>
#include <string>
#include <utility>

namespace ai_service::tasks::face {

// The descriptor is a function-local static, built once on first use, and concurrent first calls
// are safe by the language rules.
const tasks::TaskClass& FaceRecognitionTask::task_class() {
  static const tasks::TaskClassOf<FaceRecognitionTask, tasks::IndexContentsReader<tasks::ServerTaskClass>> cls(
      class_name, models::TaskType::FACE_RECOGNITION_TASK,
      ai_service_common::server_registry::ServerType::FACE_RECOGNITION_SERVER);
  return cls;
}

FaceRecognitionTask::FaceRecognitionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::IndexContents FaceRecognitionTask::face_index_contents(
    const std::vector<ai_service_common::models::FaceInfoData>& faces) {
  models::IndexContent item;
  item.content = std::string(FACE_CONTENT);
  // An image without faces still gets an item, but with the unknown highlight in place of an empty
  // face list.
  if (faces.empty()) {
    item.highlight_info = models::HighlightInfo::get_unknown_info();
  } else {
    std::vector<ai_service_common::record::Json> face_objects;
    face_objects.reserve(faces.size());
    for (const auto& face : faces) face_objects.push_back(ai_service_common::record::to_json(face));
    item.highlight_info = models::HighlightInfo::get_face_bounding_box_info(std::move(face_objects));
  }
  item.generator_type = models::GeneratorType::FACE_RECOGNITION;
  models::IndexContents contents;
  contents.contents.push_back(std::move(item));
  return contents;
}

models::TaskResult FaceRecognitionTask::_run() {
  const tasks::FileMap file_map = get_file_map();
  const auto request = tasks::app_task_request(file_map);
  // Conversion validates the entire reply before anything is stored, so one invalid face leaves no
  // result for any image of the request.
  const auto reply = ai_service_common::record::from_json<ai_service_common::models::FaceRecognitionAppResponse>(
      post("/task", ai_service_common::record::to_json(request)));

  std::vector<models::FileFailureDetail> failed;
  // Runs outside the try block: an unrequested path here ends the task before any result is saved.
  for (const auto& path : reply.data.failed_files) failed.emplace_back(tasks::requested_file(file_map, path));
  // Results are saved as they are reached, so those ahead of an unrequested path stay on disk when
  // the task ends. A path that is both failed and answered is stored and still reported failed.
  for (const auto& [path, faces] : reply.data.results) {
    try {
      const auto& file = tasks::requested_file(file_map, path);
      // The static task_class() fixes the path, whatever descriptor the constructor was given, so
      // writer and reader agree on it.
      ai_service_common::utils::FileUtils::save_record_object(task_class().get_result_path(file),
                                                              face_index_contents(faces));
    } catch (const std::exception&) {
      server_task_class().environment().get_logger().warning("Failed to save face recognition result.\n{}",
                                                             ai_service_common::utils::current_exception_trace());
      // A path the request did not hold fails here again, and with it the task.
      failed.emplace_back(tasks::requested_file(file_map, path));
    }
  }
  return models::TaskResult{std::move(failed), true};
}

std::vector<models::TaskInfo> FaceRecognitionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::face
