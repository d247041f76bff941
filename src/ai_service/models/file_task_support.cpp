/*
 * Ties each file kind to the frontends that index it and the task kinds it gets, and answers the
 * reverse question by scanning that one shared table.
 */
#include "ai_service/models/file_task_support.h"

namespace ai_service::models {
namespace {

using ai_service_common::record::EnumKeyMap;
using Table = EnumKeyMap<FileTypeEnum, FileTaskSupportInfo>;

Table* build_table() {
  using F = ServiceFrontend;
  using T = FileTaskType;
  const std::set<F> all{F::QUORVA, F::TESSEL, F::ROVOZO, F::ONDREL};
  const FileTaskTypeSet document_tasks{T::DOCUMENT_TEXT, T::DOCUMENT_IMAGE_OCR, T::DOCUMENT_IMAGE_CAPTION};
  // Kept on the heap and not deleted, so references to the table stay valid even while other
  // statics are destroyed at exit.
  auto* table = new Table();
  (*table)[FileTypeEnum::IMAGE] = {all, {T::IMAGE_OCR, T::IMAGE_CAPTION}};
  (*table)[FileTypeEnum::MS_OFFICE] = {all, document_tasks};
  (*table)[FileTypeEnum::KESTROVA_OFFICE] = {{F::ONDREL}, document_tasks};
  (*table)[FileTypeEnum::OPEN_OFFICE] = {{F::QUORVA, F::ROVOZO}, document_tasks};
  (*table)[FileTypeEnum::PLAIN_TEXT] = {all, {T::PLAIN_TEXT}};
  (*table)[FileTypeEnum::EBOOK] = {{}, {}};
  (*table)[FileTypeEnum::VIDEO] = {{F::TESSEL, F::ROVOZO, F::ONDREL}, {T::VIDEO_TRANSCRIPTION, T::VIDEO_SCENE_CAPTION}};
  (*table)[FileTypeEnum::AUDIO] = {{F::TESSEL, F::ROVOZO, F::ONDREL}, {T::TRANSCRIPTION}};
  return table;
}

}  // namespace

const Table& file_type_to_file_task_types() {
  // A function-level static is initialised once, even when several threads make the first call
  // together.
  static const Table& table = *build_table();
  return table;
}

std::set<FileTypeEnum> get_support_filetypes_by_frontend(ServiceFrontend frontend) {
  std::set<FileTypeEnum> kinds;
  for (const auto& [kind, info] : file_type_to_file_task_types()) {
    // The EBOOK row has no frontends, so it matches none of them.
    if (info.support_frontends.contains(frontend)) kinds.insert(kind);
  }
  return kinds;
}

}  // namespace ai_service::models
