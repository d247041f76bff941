/*
 * Sends a record's videos to the video server in one request and turns the reply into stored scene
 * lists, a list of failed files and follow-up records for the scene images. _run drives the steps
 * in a fixed order: make the result folders, build the parameters, post them, match the failed
 * paths to files, save the lists, and then fill _subtasks. Only the post sits in the try block, so
 * an error in another step leaves _run as an exception. _subtasks carries the follow-up records
 * from _run to get_new_subtasks, which must therefore be called after the run.
 */
#include "ai_service/tasks/video/video_scene_detect_task.h"

#include "ai_service/tasks/task_registry/task_registry.h"
#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/utils/task_utils.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace ai_service::tasks::video {

namespace {

using ai_service_common::models::VideoInfo;
using ai_service_common::record::Json;

// The follow-up kinds of every scene image, those of them the frontend runs: a record of a
// stage the frontend lacks would never run.
std::vector<models::TaskType> scene_image_task_types() {
  const auto& stages =
      task_registry::task_stage_registry(ai_service_common::config::get_service_settings().service_frontend);
  std::vector<models::TaskType> types;
  // This order is also the order of the follow-up records: all OCR records come before the caption
  // records. If the frontend has neither stage, the list is empty and no records are made.
  for (const auto type : {models::TaskType::OCR_TASK, models::TaskType::IMAGE_CAPTION_TASK}) {
    if (std::any_of(stages.begin(), stages.end(), [type](const auto& stage) { return stage.task_type == type; })) {
      types.push_back(type);
    }
  }
  return types;
}

}  // namespace

// The descriptor is built at the first call and shared by reference afterwards; the language makes
// this first initialisation safe between threads.
const tasks::TaskClass& VideoSceneDetectTask::task_class() {
  static const tasks::TaskClassOf<VideoSceneDetectTask, tasks::ServerTaskClass> cls(
      class_name, models::TaskType::VIDEO_SCENE_DETECT_TASK,
      ai_service_common::server_registry::ServerType::VIDEO_SERVER);
  return cls;
}

VideoSceneDetectTask::VideoSceneDetectTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult VideoSceneDetectTask::_run() {
  // Made before the request because each video's output_scene_dir names the folder that also holds
  // its result file.
  _prepare_task_output_dir();
  const auto task_params = _prepare_task_params();
  ai_service_common::models::VideoTaskResponse response;
  try {
    response = _send_task_request(task_params);
  } catch (const std::exception&) {
    // The record itself, with its id and files, names what failed; the trace follows.
    server_task_class().environment().get_logger().exception(
        "Request failed for task: {}",
        ai_service_common::record::dump_compact(ai_service_common::record::to_json(task_info_)));
    // The request covers all videos at once, so its failure is charged to each file of the record.
    std::vector<models::FileFailureDetail> failed(task_info_.files.begin(), task_info_.files.end());
    return models::TaskResult{std::move(failed), false};
  }
  const auto failed_files = _get_failed_files(response);
  _save_ttr(response.video_infos);
  _subtasks = _generate_image_subtasks(response.video_infos);
  // True even when some files failed: success here means that the request was answered and its
  // results were stored.
  return models::TaskResult{std::vector<models::FileFailureDetail>(failed_files.begin(), failed_files.end()), true};
}

ai_service_common::models::VideoTaskParams VideoSceneDetectTask::_prepare_task_params() const {
  // Built through the record's validation, so that a video without a path fails it (null is
  // not a text) instead of going out as "".
  Json params = Json::array();
  for (const auto& file : task_info_.files) {
    const managers::FileTaskWrapper wrapper(file);
    const auto path = wrapper.file_path();
    // An absent path becomes null here and is refused by from_json below, before anything is sent.
    // The cache folder is made absolute against this process's working directory, and
    // weakly_canonical also accepts a path whose last parts do not exist yet.
    params.push_back(
        {{"input_video_path", path ? Json(*path) : Json(nullptr)},
         {"output_scene_dir",
          std::filesystem::weakly_canonical(std::filesystem::absolute(wrapper.get_file_cache_path())).string()}});
  }
  return ai_service_common::record::from_json<ai_service_common::models::VideoTaskParams>({{"params", params}});
}

void VideoSceneDetectTask::_save_ttr(const std::vector<VideoInfo>& video_infos) const {
  const tasks::FileMap file_map = get_file_map();
  for (const auto& video_info : video_infos) {
    // Throws std::out_of_range for a path that was not requested. Lists saved earlier in the loop
    // stay on disk.
    const auto& file = tasks::requested_file(file_map, video_info.file_path);
    // The result path comes from the class's own descriptor, whatever descriptor the constructor
    // was given.
    ai_service_common::utils::FileUtils::save_record_object(task_class().get_result_path(file), video_info);
  }
}

std::vector<managers::FileTaskWrapper> VideoSceneDetectTask::_get_failed_files(
    const ai_service_common::models::VideoTaskResponse& task_response) const {
  std::vector<managers::FileTaskWrapper> failed;
  // Walks the requested files instead of the reply's paths, so a failed path that was never
  // requested is ignored. A file without a path cannot match and is skipped.
  for (const auto& [path, file] : get_file_map()) {
    if (path && task_response.failed_file_paths.contains(*path)) failed.push_back(file);
  }
  return failed;
}

std::vector<models::TaskInfo> VideoSceneDetectTask::_generate_image_subtasks(
    const std::vector<VideoInfo>& video_infos) {
  // One set for all videos, so an image named by two scenes, even of different videos, is
  // processed once.
  models::FileTaskSet<managers::FileTaskWrapper> images;
  for (const auto& video_info : video_infos) {
    for (const auto& scene : video_info.scene_infos) {
      images.insert(managers::FileTaskWrapper::from_file_path(scene.scene_image_path));
    }
  }
  // Each type gets the full image set: ten images at a batch size of 4 give records of 4, 4 and 2
  // files per type.
  return utils::create_tasks_from_file_task_wrappers({images.begin(), images.end()}, scene_image_task_types());
}

ai_service_common::models::VideoTaskResponse VideoSceneDetectTask::_send_task_request(
    const ai_service_common::models::VideoTaskParams& task_params) {
  // A reply that does not fit VideoTaskResponse throws here, inside the try block of _run, and so
  // ends like a failed request.
  return ai_service_common::record::from_json<ai_service_common::models::VideoTaskResponse>(
      post("/task", ai_service_common::record::to_json(task_params)));
}

void VideoSceneDetectTask::_prepare_task_output_dir() const {
  // Covers each file of the record, so a video the reply leaves out has its folder too, but no
  // result file in it.
  for (const auto& file : task_info_.files) {
    ai_service_common::utils::FileUtils::ensure_file_directory_exists(
        task_class().get_result_path(managers::FileTaskWrapper(file)));
  }
}

// Returns a copy, so asking again gives the same records.
std::vector<models::TaskInfo> VideoSceneDetectTask::get_new_subtasks() { return _subtasks; }

}  // namespace ai_service::tasks::video
