/*
 * Holds the ordered table of processing stages and derives from it the stage list of each
 * frontend. One master list names every stage with its task descriptor and the frontends that
 * support it. On first use it is filtered once per frontend, keeping its order, and later calls
 * return references to the stored lists. A stage is therefore added or moved in one place, and its
 * position there decides when it runs for each frontend that has it.
 */
#include "ai_service/tasks/task_registry/task_registry.h"

#include "ai_service/tasks/dispatch/dispatch_task.h"
#include "ai_service/tasks/dispatch/kestrova_content_extract_and_dispatch_task.h"
#include "ai_service/tasks/document/document_convert_task.h"
#include "ai_service/tasks/document/document_dispatch_image_caption_task.h"
#include "ai_service/tasks/document/document_dispatch_image_ocr_task.h"
#include "ai_service/tasks/document/document_image_caption_task.h"
#include "ai_service/tasks/document/document_ocr_task.h"
#include "ai_service/tasks/document/document_text_merge_task.h"
#include "ai_service/tasks/face/face_recognition_task.h"
#include "ai_service/tasks/image/image_caption_task.h"
#include "ai_service/tasks/image/image_convert_task.h"
#include "ai_service/tasks/index/document_image_caption_index_task.h"
#include "ai_service/tasks/index/document_ocr_index_task.h"
#include "ai_service/tasks/index/document_text_index_task.h"
#include "ai_service/tasks/index/face_recognition_index_task.h"
#include "ai_service/tasks/index/image_caption_index_task.h"
#include "ai_service/tasks/index/ocr_index_task.h"
#include "ai_service/tasks/index/plain_text_index_task.h"
#include "ai_service/tasks/ocr/ocr_task.h"
#include "ai_service/tasks/plain_text/plain_text_task.h"
#include "ai_service/tasks/transcription/transcription_index_task.h"
#include "ai_service/tasks/transcription/transcription_task.h"
#include "ai_service/tasks/transcription/video_transcription_index_task.h"
#include "ai_service/tasks/transcription/video_transcription_task.h"
#include "ai_service/tasks/video/video_scene_detect_task.h"
#include "ai_service/tasks/video/video_scene_index_task.h"
#include "ai_service/tasks/video/video_scene_info_task.h"

#include <set>
#include <stdexcept>
#include <string>

namespace ai_service::tasks::task_registry {

namespace {

using F = ServiceFrontend;
using T = models::TaskType;

// Each entry holds the stage's type, the address of its task descriptor and its set of frontends.
// Only the address is stored, so the descriptors must live as long as the lists do.
StageList build_full_pipeline_tasks() {
  // A frontend left out of a stage's set simply does not get that stage; nothing reports it. A new
  // frontend has to be added to these sets and to the loop in task_stage_registry as well.
  const std::set<F> kEvery = {F::QUORVA, F::TESSEL, F::ROVOZO, F::ONDREL};
  const std::set<F> kButQuorva = {F::TESSEL, F::ROVOZO, F::ONDREL};
  const std::set<F> kButOndrel = {F::QUORVA, F::TESSEL, F::ROVOZO};

  // The order is the order of a round: dispatchers first; the image dispatchers of documents
  // and the scene detection before the OCR and captioning stages they feed; every merge,
  // scene information and index stage after the stages whose results it reads.
  return {
      {T::DISPATCH_TASK, &dispatch::DispatchTask::task_class(), kButOndrel},
      {T::KESTROVA_CONTENT_EXTRACT_AND_DISPATCH_TASK, &dispatch::KestrovaContentExtractAndDispatchTask::task_class(),
       {F::ONDREL}},
      {T::DOCUMENT_CONVERT_TASK, &document::DocumentConvertTask::task_class(), kButOndrel},
      {T::DOCUMENT_DISPATCH_IMAGE_OCR_TASK, &document::DocumentDispatchImageOcrTask::task_class(), kEvery},
      {T::DOCUMENT_DISPATCH_IMAGE_CAPTION_TASK, &document::DocumentDispatchImageCaptionTask::task_class(), kEvery},
      {T::VIDEO_SCENE_DETECT_TASK, &video::VideoSceneDetectTask::task_class(), kButQuorva},
      {T::IMAGE_CONVERT_TASK, &image::ImageConvertTask::task_class(), {F::QUORVA}},
      {T::DOCUMENT_TEXT_MERGE_TASK, &document::DocumentTextMergeTask::task_class(), kEvery},
      {T::DOCUMENT_TEXT_INDEX_TASK, &index::DocumentTextIndexTask::task_class(), kEvery},
      {T::PLAIN_TEXT_TASK, &plain_text::PlainTextTask::task_class(), kEvery},
      {T::PLAIN_TEXT_INDEX_TASK, &index::PlainTextIndexTask::task_class(), kEvery},
      {T::OCR_TASK, &ocr::OcrTask::task_class(), kEvery},
      {T::OCR_INDEX_TASK, &index::OcrIndexTask::task_class(), kEvery},
      {T::DOCUMENT_IMAGE_OCR_TASK, &document::DocumentOcrTask::task_class(), kEvery},
      {T::DOCUMENT_IMAGE_OCR_INDEX_TASK, &index::DocumentOcrIndexTask::task_class(), kEvery},
      {T::IMAGE_CAPTION_TASK, &image::ImageCaptionTask::task_class(), kEvery},
      {T::IMAGE_CAPTION_INDEX_TASK, &index::ImageCaptionIndexTask::task_class(), kEvery},
      {T::DOCUMENT_IMAGE_CAPTION_TASK, &document::DocumentImageCaptionTask::task_class(), kEvery},
      {T::DOCUMENT_IMAGE_CAPTION_INDEX_TASK, &index::DocumentImageCaptionIndexTask::task_class(), kEvery},
      {T::FACE_RECOGNITION_TASK, &face::FaceRecognitionTask::task_class(), {F::QUORVA}},
      {T::FACE_RECOGNITION_INDEX_TASK, &index::FaceRecognitionIndexTask::task_class(), {F::QUORVA}},
      {T::VIDEO_SCENE_INFO_TASK, &video::VideoSceneInfoTask::task_class(), kButQuorva},
      {T::VIDEO_SCENE_INDEX_TASK, &video::VideoSceneIndexTask::task_class(), kButQuorva},
      {T::TRANSCRIPTION_TASK, &transcription::TranscriptionTask::task_class(), kButQuorva},
      {T::VIDEO_TRANSCRIPTION_TASK, &transcription::VideoTranscriptionTask::task_class(), kButQuorva},
      {T::TRANSCRIPTION_INDEX_TASK, &transcription::TranscriptionIndexTask::task_class(), kButQuorva},
      {T::VIDEO_TRANSCRIPTION_INDEX_TASK, &transcription::VideoTranscriptionIndexTask::task_class(), kButQuorva},
  };
}

}  // namespace

const StageList& full_pipeline_tasks() {
  // Built on the first call, which C++ makes safe when several threads arrive together. The list
  // is deliberately not freed, so references to it stay valid even while other static objects are
  // destroyed at exit.
  static const StageList& stages = *new StageList(build_full_pipeline_tasks());
  return stages;
}

const std::vector<std::pair<ServiceFrontend, StageList>>& task_stage_registry() {
  // The lambda runs once, on the first call, and the reference binds to the heap object it
  // returns, which likewise lives until the process ends.
  static const auto& registry = *[] {
    auto* map = new std::vector<std::pair<ServiceFrontend, StageList>>();
    // Every frontend gets an entry here, even if its list were empty, and the lookup below depends
    // on that.
    for (const ServiceFrontend frontend : {F::QUORVA, F::TESSEL, F::ROVOZO, F::ONDREL}) {
      StageList stages;
      // Walking the master list from front to back keeps the relative order of the stages. Of its
      // 27 entries, Quorva keeps 19, Tessel and Rovozo 23 each and Ondrel 22.
      for (const auto& stage : full_pipeline_tasks()) {
        if (stage.support_frontend.contains(frontend)) stages.push_back(stage);
      }
      // The local list is moved instead of copied; the next turn of the loop starts with a new,
      // empty one.
      map->emplace_back(frontend, std::move(stages));
    }
    return map;
  }();
  return registry;
}

// Returns a reference into the stored registry, which does not change after it is built, so
// callers may keep it.
const StageList& task_stage_registry(ServiceFrontend frontend) {
  // Bound by reference on purpose: with a copy of the pair, the returned list would be gone once
  // the function ends. A linear search is enough for four keys.
  for (const auto& [key, stages] : task_stage_registry()) {
    if (key == frontend) return stages;
  }
  // Every member is a key; an out-of-range value is a caller's bug.
  throw std::out_of_range("No stage list for frontend " + std::to_string(static_cast<int>(frontend)));
}

}  // namespace ai_service::tasks::task_registry
