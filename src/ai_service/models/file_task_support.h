// Which file kinds each frontend indexes, and which task kinds apply to each file kind.
//
// Face recognition is in no row: the users add it for images under QUORVA (the dispatch
// stage and the task-kind mapping reply), never by changing the table. OTHER has no row.
//
// Thread safety: the table is built once, on first use, and never changes.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service/models/file_type.h"
#include "ai_service_common/config/service_frontend.h"
#include "ai_service_common/record/enum_key_map.h"
#include "ai_service_common/record/record.h"

#include <set>
#include <string_view>

namespace ai_service::models {

using ServiceFrontend = ai_service_common::config::ServiceFrontend;

struct FileTaskSupportInfo {
  static constexpr std::string_view record_name = "FileTaskSupportInfo";

  std::set<ServiceFrontend> support_frontends;  // declaration order
  FileTaskTypeSet file_task_types;              // declaration order

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("support_frontends", self.support_frontends, ai_service_common::record::Required{});
    v("file_task_types", self.file_task_types, ai_service_common::record::Required{});
  }
};

// FILE_TYPE_TO_FILE_TASK_TYPES: eight rows (IMAGE to AUDIO, EBOOK empty) in a fixed order.
// Lives for the whole process.
const ai_service_common::record::EnumKeyMap<FileTypeEnum, FileTaskSupportInfo>& file_type_to_file_task_types();

// The file kinds whose row lists `frontend`, as a new set (in declaration order).
std::set<FileTypeEnum> get_support_filetypes_by_frontend(ServiceFrontend frontend);

}  // namespace ai_service::models
