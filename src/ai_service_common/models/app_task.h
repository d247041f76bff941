// The common file-task request of the OCR, image-caption, face-recognition and transcription
// servers (POST "/task" with the files' paths) and the plain per-file result of that shape.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

// The input files by their paths, in the caller's order; an empty list is valid.
struct AppTaskRequest {
  static constexpr std::string_view record_name = "AppTaskRequest";
  std::vector<std::string> files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files", self.files, record::Required{});
  }
  bool operator==(const AppTaskRequest&) const = default;
};

// One text per processed file, keyed by the request's strings in the order read.
struct AppTaskBasicResult {
  static constexpr std::string_view record_name = "AppTaskBasicResult";
  record::OrderedMap<std::string> results;  // required when read
  std::vector<std::string> failed_files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results, record::Required{});
    v("failed_files", self.failed_files);
  }
  bool operator==(const AppTaskBasicResult&) const = default;
};

// A reply carrying the plain per-file result.
struct AppTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "AppTaskResponse";
  AppTaskBasicResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models
