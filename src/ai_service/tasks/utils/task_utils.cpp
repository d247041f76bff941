/*
 * Picks how many files one record may hold for a task type, then cuts a file list into records of
 * that size. A lookup runs through one switch to a small helper per family: the image and
 * plain-text helpers share one calculation over the current settings, while the others return a
 * fixed 1. The record builder asks for the size once per task type and passes it to the _batchify
 * template, which does the slicing.
 */
#include "ai_service/tasks/utils/task_utils.h"

#include "ai_service/config/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace ai_service::tasks::utils {
namespace {

using models::TaskType;

// max(max_files_one_run // 16, 4), the setting read now.
std::int64_t batch_size_from_round_size() {
  const std::int64_t max_files_one_run = ai_service::config::get_common_settings()->max_files_one_run;
  // Floor division: a negative setting still ends at the floor of 4.
  const std::int64_t quotient = max_files_one_run >= 0 ? max_files_one_run / 16 : -((-max_files_one_run + 15) / 16);
  // The setting 100 gives 6, while 79 gives 4 and -40 gives -3, which is raised to 4. The floor
  // also keeps the builder's cast to an unsigned size from seeing a negative or zero value.
  return std::max<std::int64_t>(quotient, 4);
}

}  // namespace

std::int64_t _get_image_batch_size() { return batch_size_from_round_size(); }
std::int64_t _get_plain_text_batch_size() { return batch_size_from_round_size(); }
std::int64_t _get_document_batch_size() { return 1; }
std::int64_t _get_video_task_batch_size() { return 1; }
std::int64_t _get_transcription_task_batch_size() { return 1; }

std::int64_t _get_task_batch_size(TaskType task_type) {
  switch (task_type) {
    case TaskType::OCR_TASK:
    case TaskType::OCR_INDEX_TASK:
    case TaskType::IMAGE_CAPTION_TASK:
    case TaskType::IMAGE_CAPTION_INDEX_TASK:
    case TaskType::IMAGE_CONVERT_TASK:
    case TaskType::FACE_RECOGNITION_TASK:
    case TaskType::FACE_RECOGNITION_INDEX_TASK:
      return _get_image_batch_size();
    case TaskType::PLAIN_TEXT_TASK:
    case TaskType::PLAIN_TEXT_INDEX_TASK:
      return _get_plain_text_batch_size();
    case TaskType::DOCUMENT_CONVERT_TASK:
    case TaskType::DOCUMENT_TEXT_MERGE_TASK:
    case TaskType::DOCUMENT_TEXT_INDEX_TASK:
    case TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK:
    case TaskType::DOCUMENT_IMAGE_OCR_TASK:
    case TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK:
    case TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK:
    case TaskType::DOCUMENT_IMAGE_CAPTION_TASK:
    case TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK:
      return _get_document_batch_size();
    case TaskType::VIDEO_TRANSCRIPTION_TASK:
    case TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK:
    case TaskType::VIDEO_SCENE_DETECT_TASK:
    case TaskType::VIDEO_SCENE_INFO_TASK:
    case TaskType::VIDEO_SCENE_INDEX_TASK:
      return _get_video_task_batch_size();
    case TaskType::TRANSCRIPTION_TASK:
    case TaskType::TRANSCRIPTION_INDEX_TASK:
      return _get_transcription_task_batch_size();
    // A task type added to the enum without a case above ends here and throws at run time; because
    // of this default, compilers usually give no warning about the gap.
    default:
      break;
  }
  throw std::invalid_argument(fmt::format("Unknown task type: {}", models::to_string(task_type)));
}

std::vector<models::TaskInfo> create_tasks_from_file_task_wrappers(const std::vector<managers::FileTaskWrapper>& files,
                                                                   const std::vector<models::TaskType>& task_types) {
  std::vector<models::TaskInfo> tasks;
  for (const TaskType task_type : task_types) {
    // The lookup comes before the file loop, so a refused type throws even for an empty file list,
    // and records already built for earlier types are dropped with the local vector.
    const auto batch_size = static_cast<std::size_t>(_get_task_batch_size(task_type));
    for (const auto& batch : _batchify(files, batch_size)) {
      models::TaskInfo task;
      task.task_type = task_type;
      // Only the FileTaskBase part of the wrapper is handed over. As the set drops repeats, a
      // record may hold fewer files than its batch had.
      for (const auto& file : batch) task.files.insert(static_cast<const models::FileTaskBase&>(file));
      tasks.push_back(std::move(task));
    }
  }
  return tasks;
}

std::string file_path_for_log(const managers::FileTaskWrapper& file) {
  try {
    // An absent path falls through to the uuid below, just as a throwing lookup does.
    if (auto path = file.file_path()) return *std::move(path);
  } catch (const std::exception&) {
    // The line still names the file.
  }
  return file.uuid;
}

}  // namespace ai_service::tasks::utils
