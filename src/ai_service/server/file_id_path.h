// The path parameter of the single-file routes (GET and DELETE
// "/file-indexing/{file_id:path}"): the whole rest of the path after "/file-indexing/",
// slashes included.
//
// Thread safety: a plain value.
#pragma once

#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>

namespace ai_service::server {

struct FileIdPath {
  static constexpr std::string_view record_name = "FileIdPath";

  std::string file_id;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("file_id", self.file_id, ai_service_common::record::Required{});
  }
};

}  // namespace ai_service::server
