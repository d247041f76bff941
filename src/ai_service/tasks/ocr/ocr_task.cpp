/*
 * Turns one record of images into one stored contents file per image. _run posts the whole record,
 * sorts the reply into failures and readable results, and passes the latter to _chunk_images_text,
 * which sends the long texts on to _process_long_text_chunks. Results and paths travel in parallel
 * vectors matched by index, so each step must append to both or to neither. Errors about a single
 * file are collected in the failure list, while errors raised outside the per-file try blocks end
 * the task.
 */
#include "ai_service/tasks/ocr/ocr_task.h"

#include "ai_service/models/index_content.h"
#include "ai_service/tasks/tasks/index_contents_reader.h"
#include "ai_service/tasks/tasks/requested_files.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service/utils/chunker/chunker.h"
#include "ai_service_common/config/service_settings.h"
#include "ai_service_common/record/record.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/file_utils.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace ai_service::tasks::ocr {
namespace {

using ai_service_common::models::OCRAppResponse;
using ai_service_common::utils::current_exception_trace;
using models::HighlightInfo;

// One content item per piece, in piece order.
models::IndexContents contents_of(const OcrPieces& pieces) {
  models::IndexContents contents;
  for (const auto& piece : pieces) {
    models::IndexContent& item = contents.contents.emplace_back();
    item.content = piece.text;
    // An empty box list still says where to look: nowhere in particular, but boxes.
    item.highlight_info = piece.ratio_bounding_box ? HighlightInfo::get_ratio_bounding_box_info(*piece.ratio_bounding_box)
                                                   : HighlightInfo::get_unknown_info();
    item.generator_type = models::GeneratorType::IMAGE_OCR;
  }
  return contents;
}

}  // namespace

const tasks::TaskClass& OcrTask::task_class() {
  static const tasks::TaskClassOf<OcrTask, tasks::IndexContentsReader<tasks::ServerTaskClass>> cls(
      class_name, models::TaskType::OCR_TASK, ai_service_common::server_registry::ServerType::OCR_SERVER);
  return cls;
}

OcrTask::OcrTask(models::TaskInfo& task_info, const tasks::TaskClass& cls) : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult OcrTask::_run() {
  auto& log = server_task_class().environment().get_logger();
  // Kept for the whole run: it leads from a path in the reply back to the file that was requested.
  const tasks::FileMap file_map = get_file_map();
  const auto request = tasks::app_task_request(file_map);
  const auto reply = ai_service_common::record::from_json<OCRAppResponse>(
      post("/task", ai_service_common::record::to_json(request)));

  std::vector<models::FileFailureDetail> failed;
  // Runs outside any try block, so a failed path that was not requested ends the task before a
  // result is saved.
  for (const auto& path : reply.data.failed_files) failed.emplace_back(tasks::requested_file(file_map, path));

  std::vector<BasicOCRResult> results;
  std::vector<std::string> paths;
  for (const auto& [path, entry] : reply.data.results) {
    try {
      // The result is read before either vector grows, so a throw here leaves both at the same
      // length and the indexes still match.
      results.push_back(reply.data.get_ocr_result(path));
      paths.push_back(path);
    } catch (const std::exception&) {
      log.warning("Failed to get result. Error\n{}", current_exception_trace());
      failed.emplace_back(tasks::requested_file(file_map, path));
    }
  }

  const auto [pieces, piece_paths] = _chunk_images_text(results, paths);
  // This order is not the reply's: short texts come first, so a file is found by piece_paths[i]
  // and not by its place in results.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    try {
      const auto& file = tasks::requested_file(file_map, piece_paths[i]);
      // An empty piece list is saved too, as a file with no contents. The static task_class()
      // supplies the path, whichever descriptor the constructor was given.
      ai_service_common::utils::FileUtils::save_record_object(task_class().get_result_path(file), contents_of(pieces[i]));
    } catch (const std::exception&) {
      log.warning("Failed to save result. Error\n{}", current_exception_trace());
      // A path the request did not hold fails here again, and with it the task.
      failed.emplace_back(tasks::requested_file(file_map, piece_paths[i]));
    }
  }
  // Success stays true even when files failed; callers must read the failure list to learn which
  // ones.
  return models::TaskResult{std::move(failed), true};
}

std::pair<std::vector<OcrPieces>, std::vector<std::string>> OcrTask::_chunk_images_text(
    const std::vector<BasicOCRResult>& ocr_results, const std::vector<std::string>& paths) {
  const std::int64_t chunk_size = ai_service_common::config::get_service_settings().chunk_size;
  std::vector<std::string> texts;
  texts.reserve(ocr_results.size());
  for (const auto& result : ocr_results) texts.push_back(result.text);
  const auto& environment = server_task_class().environment();
  // texts follows the order of ocr_results, so token_lengths[i] is the length of image i's text.
  const auto token_lengths = ai_service::utils::chunker::get_tokens_length(texts, {environment.clock, environment.logger});

  std::vector<OcrPieces> chunks;
  std::vector<std::string> chunk_paths;
  std::vector<BasicOCRResult> long_results;
  std::vector<std::string> long_paths;
  for (std::size_t i = 0; i < ocr_results.size() && i < paths.size(); ++i) {
    // With a chunk_size of 4, a text of 4 tokens stays whole and one of 5 goes to the long group.
    if (ai_service::utils::chunker::is_long_text_block(token_lengths[i], chunk_size)) {
      long_results.push_back(ocr_results[i]);
      long_paths.push_back(paths[i]);
    } else {
      // The braces make a list of one element. An empty text also takes this branch and becomes
      // one item with empty content.
      chunks.push_back(OcrPieces{ocr_results[i]});
      chunk_paths.push_back(paths[i]);
    }
  }
  // Without this check a record of short texts would still cost a chunking call.
  if (!long_results.empty()) _process_long_text_chunks(chunks, chunk_paths, long_results, long_paths);
  return {std::move(chunks), std::move(chunk_paths)};
}

void OcrTask::_process_long_text_chunks(std::vector<OcrPieces>& chunks, std::vector<std::string>& chunk_paths,
                                        const std::vector<BasicOCRResult>& long_ocr_result,
                                        const std::vector<std::string>& long_paths) {
  std::vector<std::string> texts;
  texts.reserve(long_ocr_result.size());
  for (const auto& result : long_ocr_result) texts.push_back(result.text);
  const auto& environment = server_task_class().environment();
  const auto text_chunks = ai_service::utils::chunker::chunk_and_filter_texts(texts, {environment.clock, environment.logger});
  // The reply is the server's: one list per text, or the pieces cannot be told apart.
  if (text_chunks.size() != texts.size()) {
    throw std::runtime_error(fmt::format("The embedding server returned {} chunk lists for {} texts",
                                         text_chunks.size(), texts.size()));
  }
  for (std::size_t i = 0; i < long_ocr_result.size() && i < long_paths.size(); ++i) {
    OcrPieces pieces;
    for (const auto& chunk : text_chunks[i]) {
      // The boxes cover the whole image and are not divided among the pieces, so a text cut in
      // three yields three items with the same location.
      pieces.push_back(BasicOCRResult{chunk.text, long_ocr_result[i].confidence, long_ocr_result[i].ratio_bounding_box});
    }
    // Appended even when no chunk was kept; skipping it would leave the image with neither a
    // result file nor a failure entry.
    chunks.push_back(std::move(pieces));
    chunk_paths.push_back(long_paths[i]);
  }
}

std::vector<models::TaskInfo> OcrTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::ocr
