/*
 * Checks that the class-level reader returns the record stored at the class's own result path, and
 * that it raises errors instead of falling back to plain text. Each test asks the descriptor for
 * the path, writes there directly, and reads back through get_index_contents(), so no task is run.
 */
#include "ai_service/tasks/tasks/index_contents_reader.h"

#include "ai_service/tasks/document/document_image_caption_task.h"
#include "ai_service/tasks/document/document_ocr_task.h"
#include "ai_service/tasks/document/document_text_merge_task.h"
#include "ai_service/tasks/face/face_recognition_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/plain_text/plain_text_task.h"
#include "ai_service_common/record/validation_error.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/file_text.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace ai_service::tasks::tasks {
namespace {

using ai_service_common::record::to_json;
using ai_service_common::utils::FileNotFoundError;
using ai_service_common::utils::FileUtils;
using managers::FileTaskWrapper;

// The first item has its text, type and a ratio box filled in; the second leaves embedding_content
// and generator_type at their defaults. A round trip thus covers both set and unset fields.
models::IndexContents two_items() {
  models::IndexContents contents;
  auto& first = contents.contents.emplace_back();
  first.content = "first";
  first.embedding_content = "first, to embed";
  first.generator_type = models::GeneratorType::IMAGE_OCR;
  first.highlight_info = models::HighlightInfo::get_ratio_bounding_box_info(
      {ai_service_common::models::RatioBbox::make(0.1, 0.2, 0.3, 0.4)});
  auto& second = contents.contents.emplace_back();
  second.content = "second";
  second.highlight_info = models::HighlightInfo::get_unknown_info();
  return contents;
}

TEST(IndexContentsReaderTest, EachProcessingClassLoadsTheRecordStoredUnderItsOwnTaskType) {
  testing::service_folders();
  const std::pair<const TaskClass*, std::string> cases[] = {
      {&ocr::OcrTask::task_class(), "ocr_task.ttr"},
      {&plain_text::PlainTextTask::task_class(), "plain_text_task.ttr"},
      {&face::FaceRecognitionTask::task_class(), "face_recognition_task.ttr"},
      {&document::DocumentTextMergeTask::task_class(), "document_text_merge_task.ttr"},
      {&document::DocumentOcrTask::task_class(), "document_image_ocr_task.ttr"},
      {&document::DocumentImageCaptionTask::task_class(), "document_image_caption_task.ttr"},
  };
  for (const auto& [cls, file_name] : cases) {
    SCOPED_TRACE(cls->name());
    // The class's file name is built into the source path, for example
    // "/generated/reader-ocr_task.ttr.png", so each case works on a different file.
    const auto file = FileTaskWrapper::from_file_path("/generated/reader-" + file_name + ".png");
    const auto path = cls->get_result_path(file);
    EXPECT_EQ(path.filename(), file_name);
    FileUtils::save_record_object(path, two_items());
    // Compared as JSON, which covers the nested highlight data in one step; two_items() builds an
    // equal record on each call.
    EXPECT_EQ(to_json(cls->get_index_contents(file)), to_json(two_items()));
  }
}

TEST(IndexContentsReaderTest, AMissingOrInvalidResultFileIsRaised) {
  testing::service_folders();
  const auto& ocr = ocr::OcrTask::task_class();
  const auto file = FileTaskWrapper::from_file_path("/generated/reader-broken.png");
  const auto path = ocr.get_result_path(file);
  // The missing-file case must come first, because the writes below create the file at this same
  // path. A try block is used since the message is checked too, and ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    ocr.get_index_contents(file);
    ADD_FAILURE() << "no error";
  } catch (const FileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "File " + path.string() + " does not exist.");
  }
  // Text that the generic reader would have returned as one item is no record.
  testing::write_file(path, "plain words");
  // Only the fact of an error is required here, not its type: the text is not JSON at all.
  EXPECT_ANY_THROW(ocr.get_index_contents(file));
  // Well-formed JSON with a number where content must be text, so parsing succeeds and the
  // record's own validation has to reject it.
  testing::write_file(path, R"({"contents": [{"content": 3}]})");
  EXPECT_THROW(ocr.get_index_contents(file), ai_service_common::record::ValidationError);
}

}  // namespace
}  // namespace ai_service::tasks::tasks
