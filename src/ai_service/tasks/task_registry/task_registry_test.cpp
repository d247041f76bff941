/*
 * Pins the stage table and its per-frontend views to literal expectations. The first test fixes
 * the type and class at each position of the full list, and the frontend tests then name stages by
 * 1-based number in that list, so adding or moving a stage means renumbering those vectors too.
 * The later tests use the class descriptors behind the stages: which ones carry an inference
 * server, which base classes stay out of the table, and what resource calls answer. The
 * descriptors are reached through static accessors or the table, so the tests share no fixture.
 */
#include "ai_service/tasks/task_registry/task_registry.h"

#include "ai_service/tasks/document/document_base_task.h"
#include "ai_service/tasks/document/document_dispatch_image_caption_task.h"
#include "ai_service/tasks/document/document_dispatch_image_ocr_task.h"
#include "ai_service/tasks/document/document_dispatch_task.h"
#include "ai_service/tasks/document/document_merge_base_task.h"
#include "ai_service/tasks/document/document_merge_image_base_task.h"
#include "ai_service/tasks/index/index_task_base.h"
#include "ai_service/tasks/tasks/dummy_task.h"
#include "ai_service/tasks/tasks/server_task_abc.h"
#include "ai_service_common/exceptions/not_implemented_error.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ai_service::tasks::task_registry {
namespace {

using models::TaskType;

// Turns stages into their type names, so that a failed comparison prints readable names; order and
// duplicates are kept.
std::vector<std::string> type_values(const StageList& stages) {
  std::vector<std::string> out;
  for (const auto& stage : stages) out.emplace_back(models::to_string(stage.task_type));
  return out;
}

// Stage numbers (1-based) of the full list, as the table of stages gives them per frontend.
std::vector<std::string> full_list_values(const std::vector<int>& numbers) {
  // Numbers are shifted by one to index the list: 1 reads element 0, DISPATCH_TASK, and 27 reads
  // element 26. The access is unchecked, so a number outside 1 to 27 is undefined behaviour rather
  // than a test failure.
  std::vector<std::string> out;
  for (const int number : numbers) out.emplace_back(models::to_string(full_pipeline_tasks()[number - 1].task_type));
  return out;
}

// Position matters here: the index in this table is the stage's place in a round, and place plus
// one is the number used in the frontend test below.
TEST(TaskRegistryTest, FullPipelineHoldsTheTwentySevenStagesInRoundOrderWithTheirClasses) {
  const std::vector<std::pair<TaskType, std::string>> expected = {
      {TaskType::DISPATCH_TASK, "DispatchTask"},
      {TaskType::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK, "KestrovaContentExtractAndDispatchTask"},
      {TaskType::DOCUMENT_CONVERT_TASK, "DocumentConvertTask"},
      {TaskType::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, "DocumentDispatchImageOcrTask"},
      {TaskType::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, "DocumentDispatchImageCaptionTask"},
      {TaskType::VIDEO_SCENE_DETECT_TASK, "VideoSceneDetectTask"},
      {TaskType::IMAGE_CONVERT_TASK, "ImageConvertTask"},
      {TaskType::DOCUMENT_TEXT_MERGE_TASK, "DocumentTextMergeTask"},
      {TaskType::DOCUMENT_TEXT_INDEX_TASK, "DocumentTextIndexTask"},
      {TaskType::PLAIN_TEXT_TASK, "PlainTextTask"},
      {TaskType::PLAIN_TEXT_INDEX_TASK, "PlainTextIndexTask"},
      {TaskType::OCR_TASK, "OcrTask"},
      {TaskType::OCR_INDEX_TASK, "OcrIndexTask"},
      {TaskType::DOCUMENT_IMAGE_OCR_TASK, "DocumentOcrTask"},
      {TaskType::DOCUMENT_IMAGE_OCR_INDEX_TASK, "DocumentOcrIndexTask"},
      {TaskType::IMAGE_CAPTION_TASK, "ImageCaptionTask"},
      {TaskType::IMAGE_CAPTION_INDEX_TASK, "ImageCaptionIndexTask"},
      {TaskType::DOCUMENT_IMAGE_CAPTION_TASK, "DocumentImageCaptionTask"},
      {TaskType::DOCUMENT_IMAGE_CAPTION_INDEX_TASK, "DocumentImageCaptionIndexTask"},
      {TaskType::FACE_RECOGNITION_TASK, "FaceRecognitionTask"},
      {TaskType::FACE_RECOGNITION_INDEX_TASK, "FaceRecognitionIndexTask"},
      {TaskType::VIDEO_SCENE_INFO_TASK, "VideoSceneInfoTask"},
      {TaskType::VIDEO_SCENE_INDEX_TASK, "VideoSceneIndexTask"},
      {TaskType::TRANSCRIPTION_TASK, "TranscriptionTask"},
      {TaskType::VIDEO_TRANSCRIPTION_TASK, "VideoTranscriptionTask"},
      {TaskType::TRANSCRIPTION_INDEX_TASK, "TranscriptionIndexTask"},
      {TaskType::VIDEO_TRANSCRIPTION_INDEX_TASK, "VideoTranscriptionIndexTask"},
  };
  const StageList& stages = full_pipeline_tasks();
  // Fatal on purpose: the loop indexes both lists with the same i, so unequal lengths would read
  // past the end of one.
  ASSERT_EQ(stages.size(), expected.size());
  // Descriptors are compared by address, which works because a stage holds a pointer to a
  // descriptor that lives for the whole process.
  std::set<const tasks::TaskClass*> classes;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(stages[i].task_type, expected[i].first);
    // Also fatal, since the next checks dereference the pointer.
    ASSERT_NE(stages[i].class_, nullptr);
    EXPECT_EQ(stages[i].class_->name(), expected[i].second);
    // Each stage's class reports the stage's type, and no class serves two stages.
    EXPECT_EQ(stages[i].class_->get_task_type(), expected[i].first);
    // insert() reports false in second when the pointer is already in the set, which is how a
    // class used by two stages shows up.
    EXPECT_TRUE(classes.insert(stages[i].class_).second);
    EXPECT_NO_THROW(stages[i].class_->check_overridden());
  }
}

TEST(TaskRegistryTest, EachFrontendListsItsStagesInRoundOrder) {
  // The early stages differ by frontend: this list takes image conversion (7) but not scene
  // detection (6), and the next one the reverse.
  std::vector<int> quorva = {1, 3, 4, 5, 7};
  std::vector<int> tessel = {1, 3, 4, 5, 6};
  // Starts with stage 2 in place of the general dispatch (1), and has neither document conversion
  // (3) nor image conversion (7).
  std::vector<int> ondrel = {2, 4, 5, 6};
  // Stages 8 to 19, from text merge to document caption index, are common to the three lists. They
  // are appended after the early numbers so that each vector stays ascending, as round order
  // requires.
  for (int n = 8; n <= 19; ++n) {
    quorva.push_back(n);
    tessel.push_back(n);
    ondrel.push_back(n);
  }
  // The face recognition pair belongs to this list alone, while the scene and transcription stages
  // 22 to 27 go to the other two.
  quorva.insert(quorva.end(), {20, 21});
  for (int n = 22; n <= 27; ++n) {
    tessel.push_back(n);
    ondrel.push_back(n);
  }
  const std::vector<std::pair<ServiceFrontend, std::vector<int>>> cases = {
      {ServiceFrontend::QUORVA, quorva},
      {ServiceFrontend::TESSEL, tessel},
      {ServiceFrontend::ROVOZO, tessel},
      {ServiceFrontend::ONDREL, ondrel},
  };
  // Compares names in sequence, so a missing, extra or misplaced stage fails. ROVOZO reuses the
  // TESSEL numbers because both are expected to run the same stages.
  for (const auto& [frontend, numbers] : cases) {
    SCOPED_TRACE(std::string(ai_service_common::record::enum_value(frontend)));
    EXPECT_EQ(type_values(task_stage_registry(frontend)), full_list_values(numbers));
  }
  // Literal sizes check the vectors above as well: 5 + 12 + 2 = 19, 5 + 12 + 6 = 23 and 4 + 12 + 6
  // = 22.
  EXPECT_EQ(task_stage_registry(ServiceFrontend::QUORVA).size(), 19u);
  EXPECT_EQ(task_stage_registry(ServiceFrontend::TESSEL).size(), 23u);
  EXPECT_EQ(task_stage_registry(ServiceFrontend::ROVOZO).size(), 23u);
  EXPECT_EQ(task_stage_registry(ServiceFrontend::ONDREL).size(), 22u);
}

TEST(TaskRegistryTest, TheMapHasEveryFrontendInDeclarationOrder) {
  std::vector<ServiceFrontend> keys;
  // The overload without an argument returns a vector of pairs, so its key order is observable and
  // compared as such.
  for (const auto& entry : task_stage_registry()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<ServiceFrontend>{ServiceFrontend::QUORVA, ServiceFrontend::TESSEL,
                                                ServiceFrontend::ROVOZO, ServiceFrontend::ONDREL}));
}

TEST(TaskRegistryTest, InferenceServerStagesNameTheirServers) {
  const std::vector<std::pair<TaskType, std::string>> expected = {
      {TaskType::VIDEO_SCENE_DETECT_TASK, "video-server"},
      {TaskType::OCR_TASK, "ocr-server"},
      {TaskType::IMAGE_CAPTION_TASK, "image-caption-server"},
      {TaskType::FACE_RECOGNITION_TASK, "face-recognition-server"},
      {TaskType::TRANSCRIPTION_TASK, "transcription-server"},
      {TaskType::VIDEO_TRANSCRIPTION_TASK, "transcription-server"},
  };
  std::vector<std::pair<TaskType, std::string>> found;
  for (const auto& stage : full_pipeline_tasks()) {
    // The cast yields null for a descriptor that is not of the server kind, and such stages are
    // skipped.
    if (const auto* server = dynamic_cast<const tasks::ServerTaskClass*>(stage.class_)) {
      found.emplace_back(stage.task_type, server->server_type().value_or("<none>"));
    }
  }
  // Equality of the whole list also catches a server stage that is missing from the expectations.
  // Both transcription stages name the same server.
  EXPECT_EQ(found, expected);
}

// Base classes own a task type, and so a result file name, without being runnable: they must be
// absent from the table and refuse to create an object.
TEST(TaskRegistryTest, BaseClassesHaveTheirOwnTypesNoStageAndMakeNoObjects) {
  const std::vector<std::pair<const tasks::TaskClass*, TaskType>> bases = {
      {&index::IndexTaskBase::task_class(), TaskType::INDEX_TASK_BASE},
      {&document::DocumentBaseTask::task_class(), TaskType::DOCUMENT_TASK_BASE},
      {&document::DocumentDispatchTask::task_class(), TaskType::DOCUMENT_DISPATCH_TASK},
      {&document::DocumentMergeBaseTask::task_class(), TaskType::DOCUMENT_MERGE_TASK_BASE},
      {&document::DocumentMergeImageBaseTask::task_class(), TaskType::DOCUMENT_MERGE_IMAGE_TASK_BASE},
  };
  // Collected from the full list, so absence here means absence from each frontend's list too, as
  // those are subsets of it.
  std::set<TaskType> staged;
  for (const auto& stage : full_pipeline_tasks()) staged.insert(stage.task_type);
  EXPECT_FALSE(staged.contains(TaskType::DUMMY_TASK));
  EXPECT_EQ(tasks::DummyTask::task_class().get_task_type(), TaskType::DUMMY_TASK);
  for (const auto& [cls, type] : bases) {
    SCOPED_TRACE(cls->name());
    EXPECT_EQ(cls->get_task_type(), type);
    EXPECT_FALSE(staged.contains(type));
    // create() takes the record by reference and so needs a named object; a default one is enough
    // because the call is expected to throw.
    models::TaskInfo record;
    EXPECT_THROW(cls->create(record), ai_service_common::exceptions::NotImplementedError);
  }
  // The parsed document lives in the document base task's result file.
  const managers::FileTaskWrapper image = managers::FileTaskWrapper::from_file_path("/data/doc.pdf");
  // The name follows the task type, DOCUMENT_TASK_BASE, and not the class name or the source
  // file's name.
  EXPECT_EQ(document::DocumentBaseTask::task_class().get_result_path(image).filename(), "document_task_base.ttr");
}

TEST(TaskRegistryTest, DocumentImageDispatchersReserveNothingAndAnswerTrue) {
  ai_service::testing::service_folders();
  for (const tasks::TaskClass* cls : {&document::DocumentDispatchImageOcrTask::task_class(),
                                      &document::DocumentDispatchImageCaptionTask::task_class()}) {
    SCOPED_TRACE(cls->name());
    // Compared with an engaged optional: nullopt, the answer of a class that reserves nothing and
    // has no say, would not equal true.
    EXPECT_EQ(cls->acquire_resource(), std::optional<bool>(true));
    EXPECT_EQ(cls->release_resource(), std::optional<bool>(true));
  }
  // Every other stage class without a server reserves nothing.
  EXPECT_EQ(full_pipeline_tasks()[0].class_->acquire_resource(), std::nullopt);
}

}  // namespace
}  // namespace ai_service::tasks::task_registry
