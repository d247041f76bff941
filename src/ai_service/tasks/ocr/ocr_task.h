// Recognises the text of each image of a task record through the OCR server and stores it as
// the image's index contents: one item per text piece, located by the boxes the server
// found (or unknown without any), generator "image_ocr".
//
// One "/task" request carries every path of the record. Texts longer than the chunk_size
// setting are cut by the embedding server (one token-length call for all texts, one
// chunking call for all long ones); each piece keeps the boxes and confidence of its whole
// image. A file without a path fails the whole task before anything is sent, as does a
// reply that names a path the request did not hold; a failed request or embedding call ends
// the task too. Files the server failed, and files whose result cannot be read or saved,
// are reported failed with UNKNOWN_ERROR while the others go on.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/models/task_result.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "ai_service_common/models/ocr_result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_service::tasks::ocr {

using ai_service_common::models::BasicOCRResult;

// The pieces of one image's text.
using OcrPieces = std::vector<BasicOCRResult>;

class OcrTask : public tasks::ServerTaskABC {
 public:
  static constexpr std::string_view class_name = "OcrTask";
  static const tasks::TaskClass& task_class();

  explicit OcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls = task_class());

  std::vector<models::TaskInfo> get_new_subtasks() override;

 protected:
  models::TaskResult _run() override;

  // Split the image text content into chunks: the piece lists with their paths, images with
  // short texts first, then those with long texts, each group in the given order. A short
  // text (at most chunk_size tokens) is its own one piece. Embedding-server errors pass.
  std::pair<std::vector<OcrPieces>, std::vector<std::string>> _chunk_images_text(
      const std::vector<BasicOCRResult>& ocr_results, const std::vector<std::string>& paths);

  // Appends to `chunks` and `chunk_paths` one piece list per long text, in order: a piece per
  // chunk the embedding server kept, with the image's boxes and confidence. A text left
  // without chunks gets an empty list.
  void _process_long_text_chunks(std::vector<OcrPieces>& chunks, std::vector<std::string>& chunk_paths,
                                 const std::vector<BasicOCRResult>& long_ocr_result,
                                 const std::vector<std::string>& long_paths);
};

}  // namespace ai_service::tasks::ocr
