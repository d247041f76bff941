// The replies of the desktop client's file API as typed records: what it reports about one
// of its files (the path under which the service reads it and the sync id that travels back
// with the file's index data), and the folders where it leaves a parsed document or a
// converted text file. Every field is required; members a record does not declare (such as
// "error") are ignored.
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

struct QuorvaFileResponse {
  static constexpr std::string_view record_name = "QuorvaFileResponse";

  bool success = false;
  QuorvaFileData data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("success", self.success, ai_service_common::record::Required{});
    v("data", self.data, ai_service_common::record::Required{});
  }
};

// The folder where the desktop client left its result (a parsed document, a converted text).
struct QuorvaOutputFolderData {
  static constexpr std::string_view record_name = "QuorvaOutputFolderData";

  std::string output_folder;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("output_folder", self.output_folder, ai_service_common::record::Required{});
  }
};

struct QuorvaOutputFolderResponse {
  static constexpr std::string_view record_name = "QuorvaOutputFolderResponse";

  bool success = false;
  QuorvaOutputFolderData data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("success", self.success, ai_service_common::record::Required{});
    v("data", self.data, ai_service_common::record::Required{});
  }
};

// The replies of "parse_office_file" and "convert_text_file_to_utf8" have the same shape.
using QuorvaDocumentPathResponse = QuorvaOutputFolderResponse;
using QuorvaPlainTextPathResponse = QuorvaOutputFolderResponse;

}  // namespace ai_service::utils::quorva_file_manager
