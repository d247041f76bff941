// Finds the faces of each image through the face-recognition server and stores, per
// answered image, one index content "test" whose highlight lists the faces (each face's
// record as a JSON object, "landmark" for the reply's "landmarks"), or the unknown highlight
// when the image has none. The index stage reads it back as stored.
//
// A run sends the paths of all files of the record in one "/task" request. A file that the
// server lists as failed, and a file whose result cannot be built or stored, is reported with
// UNKNOWN_ERROR while the others go on; a reply naming a path the request did not hold ends
// the task (std::out_of_range), as does a failed request or a reply that does not validate.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "ai_service_common/models/face_recognition.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::face {

// The text of every face item, whatever the faces: receivers look it up by this text.
inline constexpr std::string_view FACE_CONTENT = "test";

class FaceRecognitionTask : public tasks::ServerTaskABC {
 public:
  static constexpr std::string_view class_name = "FaceRecognitionTask";
  static const tasks::TaskClass& task_class();

  explicit FaceRecognitionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

  // The one-item contents stored for an image with `faces` (in reply order).
  static models::IndexContents face_index_contents(const std::vector<ai_service_common::models::FaceInfoData>& faces);

 protected:
  models::TaskResult _run() override;
};

}  // namespace ai_service::tasks::face
