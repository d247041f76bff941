/*
 * Runs the document image merges end to end on files in sandboxed service folders. Each test
 * stores image results where the image tasks would keep them, stores a parsed document that refers
 * to those images, runs a concrete merge task and reads the merged record back from disk. The
 * checks cover order, relabelling, highlights, logged errors and the image results staying as they
 * were. The mapping of generator types is also tested directly, without any files.
 */
#include "ai_service/tasks/document/document_image_caption_task.h"
#include "ai_service/tasks/document/document_merge_image_base_task.h"
#include "ai_service/tasks/document/document_ocr_task.h"

#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/utils/logger/scheduler_logger.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/file_tasks.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_task_harness.h"
#include "tests/support/service_folders_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ai_service::tasks::document {
namespace {

namespace fs = std::filesystem;
using ai_service_common::record::Json;
using ai_service_common::utils::LogLevel;
using models::GeneratorType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The serialised form of an image block, as it appears in a stored document. The highlight may be
// any JSON value; the tests pass both objects and a plain string.
Json image_block(const std::string& path, Json highlight) {
  return {{"highlight", std::move(highlight)}, {"metadata", nullptr}, {"block_type", "image"}, {"image_path", path}};
}

// The embedding text is derived from the content, so a test can check that the two still belong
// together after the merge.
Json item(const std::string& content, const std::string& generator, Json highlight_info) {
  return {{"embedding_content", "embed " + content},
          {"content", content},
          {"highlight_info", std::move(highlight_info)},
          {"generator_type", generator}};
}

class DocumentImageMergeTest : public ::testing::Test {
 protected:
  static void write(const fs::path& path, const std::string& text) {
    // The result folder may not exist yet in the sandbox, and the file cannot be written without
    // it.
    fs::create_directories(path.parent_path());
    ai_service::testing::write_file(path, text);
  }
  // Writes the image task's result file for the image at `image_path`; returns its path.
  static fs::path image_result(const tasks::TaskClass& image_task, const std::string& image_path,
                               const std::string& text) {
    // The path is derived from the image path in the same way as in the merge, through
    // from_file_path(), so the merge finds this file. The image itself need not exist.
    const auto path = image_task.get_result_path(managers::FileTaskWrapper::from_file_path(image_path));
    write(path, text);
    return path;
  }

  template <class Task>
  models::IndexContents merge(const Json& blocks) {
    // The document goes to the result path of DocumentBaseTask, which is where the merge loads it
    // from, whichever merge task is being tested.
    write(DocumentBaseTask::task_class().get_result_path(document_),
          Json{{"index_content_type", "document"}, {"blocks", blocks}}.dump());
    models::TaskInfo info;
    info.task_type = Task::task_class().get_task_type().value();
    info.files.insert(document_);
    ai_service::testing::WithOpenRun<Task> task(info);
    const auto result = task._run();
    EXPECT_TRUE(result.success);
    // This is the check that matters: the run reports success even when the file could not be
    // merged. Errors of single images do not put the document in this list, so tests with broken
    // image results pass here too.
    EXPECT_THAT(result.failed_file_list, IsEmpty());
    // The record is read back from the file, so saving and loading are covered along with the
    // merge.
    return ai_service_common::utils::FileUtils::load_record_object<models::IndexContents>(
        Task::task_class().get_result_path(document_));
  }

  // Declared before document_, so the sandbox is set up first and torn down last.
  ai_service::testing::ServiceFoldersSandbox folders_;
  managers::FileTaskWrapper document_{ai_service::testing::file_task(
      "doc-images", models::UuidType::QUORVA_UUID, {models::FileTaskType::DOCUMENT_IMAGE_OCR}, "orla1")};
};

TEST_F(DocumentImageMergeTest, OcrResultsArePlacedAtTheirBlocksAndRelabelled) {
  // A highlight of the image's own, which must not survive: the merged contents are expected to
  // carry the highlight of the document block instead.
  const Json box = {{"highlight_type", "ratio_bounding_box"},
                    {"info", Json::array({{{"x_min", 0.1}, {"y_min", 0.1}, {"x_max", 0.5}, {"y_max", 0.5}}})}};
  const auto a_result = image_result(
      ocr::OcrTask::task_class(), "/imgs/a.png",
      Json{{"contents", Json::array({item("a one", "image_ocr", box), item("a two", "document_text", box)})}}.dump(4));
  // Kept to compare with the file after the merge. The comparison is on the raw text, so even
  // rewriting the same JSON in another layout would show up.
  const std::string a_text = ai_service::testing::read_file(a_result);
  const Json unknown = {{"highlight_type", "unknown"}, {"info", nullptr}};
  image_result(ocr::OcrTask::task_class(), "/imgs/b.png",
               Json{{"contents", Json::array({item("b", "image_ocr", unknown)})}}.dump());
  // An empty result is valid and adds nothing without logging, while the broken file below it must
  // be logged as an error.
  image_result(ocr::OcrTask::task_class(), "/imgs/empty.png", R"({"contents": []})");
  image_result(ocr::OcrTask::task_class(), "/imgs/bad.png", "{not json");
  ai_service::testing::LogCapture log(ai_service::utils::logger::get_scheduler_logger().name());

  // Six image blocks give five contents: two from a.png, one from b.png and two more from the
  // second a.png block. The missing, broken and empty results add none, and the blocks after them
  // are still merged.
  const auto merged = merge<DocumentOcrTask>(Json::array({
      image_block("/imgs/a.png", {{"page", 1}}),
      {{"highlight", nullptr}, {"metadata", nullptr}, {"block_type", "text"}, {"text", "ignored"}},
      image_block("/imgs/missing.png", {{"page", 2}}),
      image_block("/imgs/b.png", {{"page", 3}}),
      image_block("/imgs/bad.png", {{"page", 4}}),
      image_block("/imgs/empty.png", {{"page", 5}}),
      // The same image again: its contents again, with this block's highlight.
      image_block("/imgs/a.png", {{"page", 6}}),
  }));

  std::vector<std::string> described;
  for (const auto& content : merged.contents) {
    // Content, kind and highlight go into one string, so a single ordered comparison covers all
    // three. "a two" keeps document_text because only the image kinds are converted.
    described.push_back(content.content + " " + std::string(models::to_string(*content.generator_type)) + " " +
                        ai_service_common::record::dump_compact(
                            ai_service_common::record::to_json(content.highlight_info)));
    EXPECT_EQ(content.embedding_content, "embed " + content.content);
  }
  EXPECT_THAT(described,
              ElementsAre(R"(a one document_image_ocr {"highlight_type":"document","info":[{"page":1}]})",
                          R"(a two document_text {"highlight_type":"document","info":[{"page":1}]})",
                          R"(b document_image_ocr {"highlight_type":"document","info":[{"page":3}]})",
                          R"(a one document_image_ocr {"highlight_type":"document","info":[{"page":6}]})",
                          R"(a two document_text {"highlight_type":"document","info":[{"page":6}]})"));
  // One message for each failed pair, in block order.
  EXPECT_THAT(log.messages(LogLevel::ERROR),
              ElementsAre("File result not found: /imgs/missing.png", "Error merging image block /imgs/bad.png"));
  // The image results are only read.
  EXPECT_EQ(ai_service::testing::read_file(a_result), a_text);
}

TEST_F(DocumentImageMergeTest, CaptionsObjectsAndRegionsKeepTheirOrderUnderTheirDocumentKinds) {
  // One image result gives contents of three different kinds. The object with an empty text is
  // expected to yield no content, so four entries become three.
  image_result(image::ImageCaptionTask::task_class(), "/imgs/c.png",
               Json{{"captions", Json::array({{{"text", "a cat"}}})},
                    {"object_infos", Json::array({{{"text", "cat"}}, {{"text", ""}}})},
                    {"region_infos", Json::array({{{"text", "ear"}}})}}
                   .dump());

  const auto merged = merge<DocumentImageCaptionTask>(Json::array({image_block("/imgs/c.png", "h")}));

  std::vector<std::string> described;
  for (const auto& content : merged.contents) {
    described.push_back(content.content + " " + std::string(models::to_string(*content.generator_type)));
    // The highlight "h" is a plain string here and still ends up as the only element of a list.
    EXPECT_EQ(content.highlight_info.info, Json::array({"h"}));
  }
  EXPECT_THAT(described, ElementsAre("a cat document_image_caption", "cat document_image_object_detection",
                                     "ear document_image_region_info"));
}

TEST_F(DocumentImageMergeTest, ADocumentWithoutImagesStoresNoContents) {
  // The helper loads the result file, so this also shows that a document with no blocks still gets
  // one, holding an empty list.
  const auto merged = merge<DocumentOcrTask>(Json::array());
  EXPECT_THAT(merged.contents, IsEmpty());
}

TEST(ConvertGeneratorTypeTest, ImageKindsBecomeDocumentImageKindsAndOthersStay) {
  struct Case {
    GeneratorType in;
    GeneratorType out;
  };
  // The last two cases need no conversion: DOCUMENT_TEXT is not an image kind, and
  // DOCUMENT_IMAGE_OCR is already in its document form.
  for (const Case& c : {Case{GeneratorType::IMAGE_CAPTION, GeneratorType::DOCUMENT_IMAGE_CAPTION},
                        Case{GeneratorType::IMAGE_OBJECT_DETECTION, GeneratorType::DOCUMENT_IMAGE_OBJECT_DETECTION},
                        Case{GeneratorType::IMAGE_REGION_INFO, GeneratorType::DOCUMENT_IMAGE_REGION_INFO},
                        Case{GeneratorType::IMAGE_OCR, GeneratorType::DOCUMENT_IMAGE_OCR},
                        Case{GeneratorType::DOCUMENT_TEXT, GeneratorType::DOCUMENT_TEXT},
                        Case{GeneratorType::DOCUMENT_IMAGE_OCR, GeneratorType::DOCUMENT_IMAGE_OCR}}) {
    EXPECT_EQ(DocumentMergeImageBaseTask::_convert_generator_type(c.in), c.out);
  }
}

}  // namespace
}  // namespace ai_service::tasks::document
