/*
 * Merges the stored results of image tasks into the contents of the document that holds the
 * images. The merge hook picks the image blocks, and for each block every supported image task is
 * asked for its contents, which are relabelled, given the block's highlight and appended. Derived
 * classes choose the image tasks; the order is by block first, then by task.
 */
#include "ai_service/tasks/document/document_merge_image_base_task.h"

#include "ai_service/managers/file_task_wrapper.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/utils/file_errors.h"

namespace ai_service::tasks::document {

using ai_service::utils::logger::get_scheduler_logger;

using ai_service_common::models::BlockInfo;
using ai_service_common::models::DocumentBlockType;
using ai_service_common::models::ImageBlock;
using ai_service_common::models::IndexContentInfo;
using models::GeneratorType;

const tasks::TaskClass& DocumentMergeImageBaseTask::task_class() {
  static const DocumentMergeTaskClass cls(class_name, models::TaskType::DOCUMENT_MERGE_IMAGE_TASK_BASE);
  return cls;
}

DocumentMergeImageBaseTask::DocumentMergeImageBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : DocumentMergeBaseTask(task_info, cls) {}

// Values that are already document kinds fall through to the default, so converting twice gives
// the same result as converting once.
GeneratorType DocumentMergeImageBaseTask::_convert_generator_type(GeneratorType generator_type) {
  switch (generator_type) {
    case GeneratorType::IMAGE_CAPTION:
      return GeneratorType::DOCUMENT_IMAGE_CAPTION;
    case GeneratorType::IMAGE_OBJECT_DETECTION:
      return GeneratorType::DOCUMENT_IMAGE_OBJECT_DETECTION;
    case GeneratorType::IMAGE_REGION_INFO:
      return GeneratorType::DOCUMENT_IMAGE_REGION_INFO;
    case GeneratorType::IMAGE_OCR:
      return GeneratorType::DOCUMENT_IMAGE_OCR;
    default:
      return generator_type;
  }
}

models::IndexContents DocumentMergeImageBaseTask::_merge_document_info(const IndexContentInfo& document_info) {
  std::vector<ImageBlock> image_blocks;
  for (const BlockInfo& block : _filter_blocks(document_info, {DocumentBlockType::IMAGE})) {
    // std::get relies on the filter having let through image blocks only; another alternative
    // would throw and fail the whole document.
    image_blocks.push_back(std::get<ImageBlock>(block));
  }
  return models::IndexContents{}.merge(_merge_image_blocks(image_blocks));
}

models::IndexContents DocumentMergeImageBaseTask::_merge_image_blocks(const std::vector<ImageBlock>& blocks) const {
  return _get_images_index_contents(blocks);
}

models::IndexContents DocumentMergeImageBaseTask::_get_images_index_contents(
    const std::vector<ImageBlock>& image_blocks) const {
  models::IndexContents merged;
  const auto image_tasks = _get_supported_image_tasks();
  for (const ImageBlock& block : image_blocks) {
    const auto image_file = managers::FileTaskWrapper::from_file_path(block.image_path);
    // The document highlight takes a list, since merged text can cover several blocks. An image
    // has just one, so {"page": 1} becomes [{"page": 1}].
    ai_service_common::record::Json block_highlight = ai_service_common::record::Json::array();
    block_highlight.push_back(block.highlight);
    for (const tasks::TaskClass* image_task : image_tasks) {
      // Contents are relabelled in full before they join the merged list, so a failure halfway
      // leaves no partial contents of this pair behind.
      try {
        models::IndexContents contents = image_task->get_index_contents(image_file);
        for (auto& content : contents.contents) {
          content.highlight_info = models::HighlightInfo::get_document_highlight_info(block_highlight);
          // The generator type is optional; contents without one stay without one.
          if (content.generator_type) content.generator_type = _convert_generator_type(*content.generator_type);
        }
        merged = merged.merge(contents);
      } catch (const ai_service_common::utils::FileNotFoundError&) {
        // A missing result gets its own message, which tells a task that left no file apart from a
        // file that could not be used.
        get_scheduler_logger().exception("File result not found: {}", block.image_path);
      } catch (...) {
        get_scheduler_logger().exception("Error merging image block {}", block.image_path);
      }
    }
  }
  return merged;
}

}  // namespace ai_service::tasks::document
