// The base of the merges of a document's image results. For each image block of the parsed
// document, in document order, it reads the result of every supported image task for the
// image (the generated file task of the image's path, as the document image dispatch made it)
// and appends its contents, each relabelled as coming from a document image and placed at the
// block's highlight. Its own task type has no stage.
//
// Each (image block, image task) pair is guarded on its own: a missing result logs "File
// result not found: <image path>", any other failure "Error merging image block <image path>"
// (both at error level with the trace), and only that pair's contents are left out; the
// document is still merged and saved. The image results are only read.
//
// Not instantiable on its own: only its derived classes make task objects.
//
// Thread safety: as TaskABC (one task object per thread; the descriptor is immutable).
#pragma once

#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"
#include "ai_service/tasks/document/document_merge_base_task.h"
#include "ai_service_common/models/document_blocks.h"

#include <string_view>
#include <vector>

namespace ai_service::tasks::document {

class DocumentMergeImageBaseTask : public DocumentMergeBaseTask {
 public:
  static constexpr std::string_view class_name = "DocumentMergeImageBaseTask";
  static const tasks::TaskClass& task_class();

  // The generator type of a document image's content for that of an image's content:
  // IMAGE_CAPTION, IMAGE_OBJECT_DETECTION, IMAGE_REGION_INFO and IMAGE_OCR become their
  // DOCUMENT_IMAGE_ forms; every other value is returned unchanged.
  static models::GeneratorType _convert_generator_type(models::GeneratorType generator_type);

 protected:
  // For derived classes, with their own descriptor.
  DocumentMergeImageBaseTask(models::TaskInfo& task_info, const tasks::TaskClass& cls);

  // The image task classes whose results are merged, in merge order.
  virtual std::vector<const tasks::TaskClass*> _get_supported_image_tasks() const = 0;

  models::IndexContents _merge_document_info(const ai_service_common::models::IndexContentInfo& document_info) override;

  models::IndexContents _merge_image_blocks(const std::vector<ai_service_common::models::ImageBlock>& blocks) const;
  models::IndexContents _get_images_index_contents(
      const std::vector<ai_service_common::models::ImageBlock>& image_blocks) const;
};

}  // namespace ai_service::tasks::document
