// What the desktop client reports about one of its files: the path under which the service
// reads it and the sync id that travels back with the file's index data.
//
// Thread safety: a plain value; not synchronised.
#pragma once

#include "ai_service_common/record/record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ai_service::utils::quorva_file_manager {

struct QuorvaFileData {
  static constexpr std::string_view record_name = "QuorvaFileData";

  std::string nimbar_path;
  std::int64_t sync_id = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("nimbar_path", self.nimbar_path, ai_service_common::record::Required{});
    v("sync_id", self.sync_id, ai_service_common::record::Required{});
  }
};

}  // namespace ai_service::utils::quorva_file_manager
