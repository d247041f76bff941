// Cutting a list of files into the task records of later stages, with the number of files a
// record of each stage holds, and the small per-file helpers the tasks share.
//
//   auto records = create_tasks_from_file_task_wrappers(copies, {TaskType::OCR_TASK,
//                                                                TaskType::OCR_INDEX_TASK});
//
// Image and plain-text stages take max(max_files_one_run / 16, 4) files a record (the setting
// is read again at every lookup); document, video and transcription stages one file. Any
// other task type has no batch size and is refused.
//
// Thread safety: stateless; safe from any thread (the settings read is).
#pragma once

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/models/task_info.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service::tasks::utils {

// For each task type in order, one new record per consecutive batch of `files` (in list
// order), holding that batch as its file set (a file listed twice in one batch counts once).
// All records of the first task type come first. Every other field of a record takes its
// default (a new record has no id until stored). std::invalid_argument "Unknown task type:
// <value>" for a task type without a batch size; no record is returned then.
std::vector<models::TaskInfo> create_tasks_from_file_task_wrappers(const std::vector<managers::FileTaskWrapper>& files,
                                                                   const std::vector<models::TaskType>& task_types);

// Consecutive slices of `items` of `batch_size` elements, the last holding the rest; none for
// an empty list. `batch_size` must be at least 1 (std::invalid_argument otherwise).
template <class T>
std::vector<std::vector<T>> _batchify(const std::vector<T>& items, std::size_t batch_size);

// The number of files a record of `task_type` holds (see the top of this file).
// std::invalid_argument "Unknown task type: <value>" for a type of no batched family.
std::int64_t _get_task_batch_size(models::TaskType task_type);

std::int64_t _get_image_batch_size();
std::int64_t _get_plain_text_batch_size();
std::int64_t _get_document_batch_size();
std::int64_t _get_video_task_batch_size();
std::int64_t _get_transcription_task_batch_size();

// What a log line names a file by: its path, or its uuid when the path is absent or cannot
// be read (the file left the queue, a uuid type whose path the queue cannot resolve), so that
// writing the line never fails.
std::string file_path_for_log(const managers::FileTaskWrapper& file);

template <class T>
std::vector<std::vector<T>> _batchify(const std::vector<T>& items, std::size_t batch_size) {
  if (batch_size == 0) throw std::invalid_argument("batch_size must be at least 1");
  std::vector<std::vector<T>> batches;
  for (std::size_t start = 0; start < items.size(); start += batch_size) {
    const std::size_t end = std::min(items.size(), start + batch_size);
    batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                         items.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

}  // namespace ai_service::tasks::utils
