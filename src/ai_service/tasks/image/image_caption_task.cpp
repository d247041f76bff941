/*
 * Has the caption server describe a record's images in one request, stores each answer as
 * validated, and later converts a stored answer into index contents. The two halves meet only in
 * the result file: _run() writes it and the class-level reader loads it, both through
 * ImageCaptionTask::task_class(). The choice of highlights and the dropping of empty descriptions
 * therefore happen on reading, and the file keeps everything the validated reply held.
 */
#include "ai_service/tasks/image/image_caption_task.h"

#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/image_caption.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <exception>

namespace ai_service::tasks::image {
namespace {

using ai_service_common::models::ImageInfoSet;
using models::GeneratorType;

// Appends to `contents` without clearing it, so the order of the caller's calls is the order of
// the index contents.
void append_described(const ImageInfoSet& infos, GeneratorType generator_type, models::IndexContents& contents) {
  for (const auto& info : infos) {
    // Only a truly empty text is skipped; one made of spaces still becomes a content.
    if (info.text.empty()) continue;
    // The reference is used only within this pass, as the next emplace_back may move the elements.
    models::IndexContent& content = contents.contents.emplace_back();
    content.content = info.text;
    content.generator_type = generator_type;
    // A stored box list, an empty one included, is the highlight; only a null list is unknown.
    content.highlight_info = info.ratio_bounding_box
                                 ? models::HighlightInfo::get_ratio_bounding_box_info(*info.ratio_bounding_box)
                                 : models::HighlightInfo::get_unknown_info();
  }
}

}  // namespace

models::IndexContents ImageCaptionTaskClass::get_index_contents(const managers::FileTaskWrapper& file) const {
  const auto infos = ai_service_common::utils::FileUtils::load_record_object<ai_service_common::models::BaseImageInfos>(
      ImageCaptionTask::task_class().get_result_path(file));
  models::IndexContents contents;
  append_described(infos.captions, GeneratorType::IMAGE_CAPTION, contents);
  append_described(infos.object_infos, GeneratorType::IMAGE_OBJECT_DETECTION, contents);
  append_described(infos.region_infos, GeneratorType::IMAGE_REGION_INFO, contents);
  return contents;
}

const tasks::TaskClass& ImageCaptionTask::task_class() {
  // ImageCaptionTaskClass is the base here so that the descriptor carries the converting reader.
  static const tasks::TaskClassOf<ImageCaptionTask, ImageCaptionTaskClass> cls(
      class_name, models::TaskType::IMAGE_CAPTION_TASK,
      ai_service_common::server_registry::ServerType::IMAGE_CAPTION_SERVER);
  return cls;
}

ImageCaptionTask::ImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult ImageCaptionTask::_run() {
  const tasks::FileMap file_map = get_file_map();
  const auto request = tasks::app_task_request(file_map);
  // The whole reply is validated before the first save, so an invalid one stores nothing.
  const auto reply = ai_service_common::record::from_json<ai_service_common::models::ImageCaptionAppResponse>(
      post("/task", ai_service_common::record::to_json(request)));

  std::vector<models::FileFailureDetail> failed;
  // Outside the try block, so an unrequested path among the failures ends the task before any
  // result is stored.
  for (const auto& path : reply.data.failed_files) failed.emplace_back(tasks::requested_file(file_map, path));
  // Stored as validated: equal items of a collection are already one, first seen first.
  for (const auto& [path, infos] : reply.data.results) {
    try {
      // The lookup sits inside the try block, so an unrequested path is first logged as a failed
      // save; the second lookup in the handler then throws out of the loop. Results saved before
      // it remain.
      const auto& file = tasks::requested_file(file_map, path);
      ai_service_common::utils::FileUtils::save_record_object(task_class().get_result_path(file), infos);
    } catch (const std::exception&) {
      server_task_class().environment().get_logger().warning("Failed to save result.\n{}",
                                                             ai_service_common::utils::current_exception_trace());
      // A path the request did not hold fails here again, and with it the task.
      failed.emplace_back(tasks::requested_file(file_map, path));
    }
  }
  // `success` is true even if every file failed; callers have to look at the list.
  return models::TaskResult{std::move(failed), true};
}

std::vector<models::TaskInfo> ImageCaptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::image
