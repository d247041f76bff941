/*
 * Turns the caption and OCR results of scene images into one contents file per video. _run() maps
 * the requested files by path, loads every scene list, then builds and saves the videos one after
 * another. An error while loading or matching a list leaves _run(), whereas an error while
 * building or saving marks just that video as failed and the loop goes on.
 */
#include "ai_service/tasks/video/video_scene_info_task.h"

#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/tasks/video/video_scene_detect_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <exception>
#include <utility>

namespace ai_service::tasks::video {

namespace {

using ai_service_common::models::VideoInfo;
using models::GeneratorType;

const tasks::TaskClass& parent_task() { return VideoSceneDetectTask::task_class(); }

}  // namespace

const tasks::TaskClass& VideoSceneInfoTask::task_class() {
  static const tasks::TaskClassOf<VideoSceneInfoTask, tasks::IndexContentsReader<tasks::TaskClass>> cls(
      class_name, models::TaskType::VIDEO_SCENE_INFO_TASK);
  return cls;
}

VideoSceneInfoTask::VideoSceneInfoTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::TaskABC(task_info, cls) {}

models::TaskResult VideoSceneInfoTask::_run() {
  tasks::FileMap file_map;
  for (const auto& file : task_info_.files) {
    managers::FileTaskWrapper wrapper(file);
    // Keyed by path because a scene list names its video by path; of two files with the same path
    // the later one replaces the earlier.
    file_map.insert_or_assign(wrapper.file_path(), wrapper);
  }
  // Loading comes before the loop, so a missing list ends the task before a result is written.
  const auto video_infos = _load_parent_ttr();

  std::vector<models::FileFailureDetail> failed;
  for (const auto& video_info : video_infos) {
    // Kept outside the try: with no requested file for the path, there is nothing to report as
    // failed. Videos handled earlier in the loop keep their stored results.
    const auto& file = tasks::requested_file(file_map, video_info.file_path);
    try {
      // The contents are built as an argument, so a scene that cannot be read throws before the
      // save starts.
      ai_service_common::utils::FileUtils::save_record_object(task_class().get_result_path(file),
                                                              _collect_index_contents(video_info));
    } catch (const std::exception&) {
      ai_service::utils::logger::get_scheduler_logger().error("Failed to merge content for video: {}\n{}",
                                                              ai_service_common::record::to_json(video_info).dump(),
                                                              ai_service_common::utils::current_exception_trace());
      failed.emplace_back(file);
    }
  }
  // The flag stays true even when videos failed; the failure list alone tells which ones.
  return models::TaskResult{std::move(failed), true};
}

models::IndexContents VideoSceneInfoTask::_collect_index_contents(const VideoInfo& video_info) {
  std::vector<models::IndexContents> scenes;
  for (const auto& scene : video_info.scene_infos) {
    const auto image = managers::FileTaskWrapper::from_file_path(scene.scene_image_path);
    // The order of this list puts captions before OCR items. Either reader throwing drops the
    // whole video, including scenes already collected.
    auto contents = _concatenate_index_contents_list({image::ImageCaptionTask::task_class().get_index_contents(image),
                                                      ocr::OcrTask::task_class().get_index_contents(image)});
    for (auto& item : contents.contents) {
      // Replaces whatever highlight the image result carried, so a position within the image is
      // not kept.
      item.highlight_info = models::HighlightInfo::get_scene_time_span_info(scene.start, scene.end);
      if (item.generator_type) item.generator_type = _convert_generator_type(*item.generator_type);
    }
    scenes.push_back(std::move(contents));
  }
  return _concatenate_index_contents_list(scenes);
}

GeneratorType VideoSceneInfoTask::_convert_generator_type(GeneratorType generator_type) {
  switch (generator_type) {
    case GeneratorType::IMAGE_OCR:
      return GeneratorType::VIDEO_SCENE_OCR;
    case GeneratorType::IMAGE_CAPTION:
      return GeneratorType::VIDEO_SCENE_CAPTION;
    case GeneratorType::IMAGE_OBJECT_DETECTION:
      return GeneratorType::VIDEO_SCENE_OBJECT_DETECTION;
    case GeneratorType::IMAGE_REGION_INFO:
      return GeneratorType::VIDEO_SCENE_REGION_INFO;
    default:
      return generator_type;
  }
}

std::vector<VideoInfo> VideoSceneInfoTask::_load_parent_ttr() const {
  std::vector<VideoInfo> video_infos;
  for (const auto& file : task_info_.files) {
    video_infos.push_back(ai_service_common::utils::FileUtils::load_record_object<VideoInfo>(
        parent_task().get_result_path(managers::FileTaskWrapper(file))));
  }
  return video_infos;
}

models::IndexContents VideoSceneInfoTask::_concatenate_index_contents_list(
    const std::vector<models::IndexContents>& list) {
  models::IndexContents joined;
  for (const auto& contents : list) {
    // Appends in list order and keeps duplicates; an empty list gives empty contents, which is how
    // a video without scenes still gets a file.
    joined.contents.insert(joined.contents.end(), contents.contents.begin(), contents.contents.end());
  }
  return joined;
}

std::vector<models::TaskInfo> VideoSceneInfoTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::video
