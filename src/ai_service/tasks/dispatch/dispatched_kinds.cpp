/*
 * Works out which task kinds a queued file runs under, and spreads the failure of a shared stage
 * over them. shared_stage_failure looks the file up in the queue and takes its kinds from
 * dispatched_kinds, which passes the kinds a file is offered through task_kind_enabled. It then
 * drops the kinds that the running pass does not carry. The pass is known through a thread-local
 * pointer that PassKindsScope sets and puts back, so nested scopes must end in reverse order, on
 * the thread that opened them.
 */
#include "ai_service/tasks/dispatch/dispatched_kinds.h"

#include "ai_service/managers/file_queue_manager.h"
#include "ai_service/models/file_task_support.h"
#include "ai_service_common/config/service_settings.h"

#include <exception>
#include <utility>

namespace ai_service::tasks::dispatch {

using models::FileTaskType;

namespace {

// The innermost PassKindsScope of this thread, or null.
thread_local const PassKinds* current_pass_kinds = nullptr;

}  // namespace

PassKindsScope::PassKindsScope(PassKinds kinds) : kinds_(std::move(kinds)), previous_(current_pass_kinds) {
  // Points at the member, since the argument has been moved from. The deleted copy operations keep
  // that address valid for the scope's lifetime.
  current_pass_kinds = &kinds_;
}

PassKindsScope::~PassKindsScope() { current_pass_kinds = previous_; }

bool task_kind_enabled(FileTaskType kind, const config::TaskEnableConfig& config) {
  if (!config.enabled) return false;
  switch (kind) {
    case FileTaskType::IMAGE_OCR:
    case FileTaskType::DOCUMENT_IMAGE_OCR:
      return config.ocr.enabled;
    case FileTaskType::IMAGE_CAPTION:
    case FileTaskType::DOCUMENT_IMAGE_CAPTION:
      return config.image_caption.enabled;
    case FileTaskType::TRANSCRIPTION:
    case FileTaskType::VIDEO_TRANSCRIPTION:
      return config.stt.enabled;
    case FileTaskType::DOCUMENT_TEXT:
    case FileTaskType::PLAIN_TEXT:
      return config.embedding.enabled;
    case FileTaskType::VIDEO_SCENE_CAPTION:
      return config.ocr.enabled || config.image_caption.enabled;
    default:
      return true;
  }
}

models::FileTaskTypeSet dispatched_kinds(const managers::FileTaskWrapper& file) {
  // Kinds the file asked for are returned unfiltered, even when the configuration switches them
  // off.
  if (!file.tasks.empty()) return file.tasks;
  const models::FileTypeEnum file_kind = file.get_file_type();
  models::FileTaskTypeSet offered;
  const auto& table = models::file_type_to_file_task_types();
  if (const auto row = table.find(file_kind); row != table.end()) offered = row->second.file_task_types;
  if (file_kind == models::FileTypeEnum::IMAGE &&
      ai_service_common::config::get_service_settings().service_frontend ==
          ai_service_common::config::ServiceFrontend::QUORVA) {
    offered.insert(FileTaskType::FACE_RECOGNITION);
  }
  const config::TaskEnableConfig config = config::get_task_config();
  models::FileTaskTypeSet kept;
  for (const FileTaskType kind : offered) {
    if (task_kind_enabled(kind, config)) kept.insert(kind);
  }
  return kept;
}

models::FileFailureDetail shared_stage_failure(const managers::FileTaskWrapper& copy, models::FileIndexStatus status) {
  models::FileFailureDetail failure(copy, status);
  if (copy.uuid_type == models::UuidType::GENERATED_FILE_PATH) return failure;
  try {
    const auto queued = managers::get_file_queue_manager().get_file(copy.uuid);
    if (!queued || queued->uuid_type != copy.uuid_type) return failure;
    auto kinds = dispatched_kinds(*queued);
    // An empty function counts as no scope at all.
    if (current_pass_kinds != nullptr && *current_pass_kinds) {
      if (const auto carried = (*current_pass_kinds)(copy)) {
        // With kinds {DOCUMENT_TEXT, DOCUMENT_IMAGE_OCR} and carried {DOCUMENT_TEXT}, only
        // DOCUMENT_TEXT is left to merge.
        std::erase_if(kinds, [&](FileTaskType kind) { return !carried->contains(kind); });
      }
    }
    // The copy's own kind stays, whatever the queue says now.
    failure.file.tasks.merge(kinds);
  } catch (const std::exception&) {
    // The copy's kinds alone: the failure itself must still be reported.
  }
  return failure;
}

}  // namespace ai_service::tasks::dispatch
