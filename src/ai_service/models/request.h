// The JSON bodies that clients post to the HTTP API. Each is validated whole before the
// route's handler runs; a body that fails is answered with HTTP 422 and every failure.
// Undeclared keys are ignored at every level.
//
// Thread safety: plain values.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::models {

// POST "/file-indexing": the file tasks to queue, in request order.
struct FileIndexingRequest {
  static constexpr std::string_view record_name = "FileIndexingRequest";

  std::vector<FileTaskBase> files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files", self.files, ai_service_common::record::Required{});
  }
};

// One file that the Ondrel application schedules; every field required and not null.
struct OndrelFileItem {
  static constexpr std::string_view record_name = "OndrelFileItem";

  std::string id;       // becomes the file task's uuid (KESTROVA_CONTENT_UUID)
  std::string type;     // format word, passed back to content extraction
  std::string payload;  // opaque, passed back unchanged
  std::vector<FileTaskType> tasks;  // keeps order and repeats

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("id", self.id, Required{});
    v("type", self.type, Required{});
    v("payload", self.payload, Required{});
    v("tasks", self.tasks, Required{});
  }
};

// POST "/file-indexing/scheduled".
struct OndrelFileIndexingRequest {
  static constexpr std::string_view record_name = "OndrelFileIndexingRequest";

  std::vector<OndrelFileItem> files;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("files", self.files, ai_service_common::record::Required{});
  }
};

struct OcrConfigRequest {
  static constexpr std::string_view record_name = "OcrConfigRequest";
  static constexpr std::string_view description = "OCR configuration request";

  std::optional<bool> enabled;
  std::optional<std::vector<std::string>> languages;  // three-letter codes, kept as sent

  // Field check of `languages`: every code must be a supported OCR language code, letter
  // case included; refuses with "Invalid language code(s): ...". Null and [] pass.
  static void validate_languages(std::optional<std::vector<std::string>>& languages);

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
    v("languages", self.languages, ai_service_common::record::After{validate_languages});
  }
};

// The three parts that hold only a switch.
struct EmbeddingConfigRequest {
  static constexpr std::string_view record_name = "EmbeddingConfigRequest";
  static constexpr std::string_view description = "Embedding configuration request";

  std::optional<bool> enabled;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

struct SttConfigRequest {
  static constexpr std::string_view record_name = "SttConfigRequest";
  static constexpr std::string_view description = "Speech-to-text configuration request";

  std::optional<bool> enabled;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

struct ImageCaptionConfigRequest {
  static constexpr std::string_view record_name = "ImageCaptionConfigRequest";
  static constexpr std::string_view description = "Image caption configuration request";

  std::optional<bool> enabled;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

// POST "/task-config" (null keeps the stored value) and POST "/memory-usage" (null counts as
// off). Mirrors the stored task-enable configuration, every field optional.
struct TaskConfigRequest {
  static constexpr std::string_view record_name = "TaskConfigRequest";
  static constexpr std::string_view description = "Request model for updating task enable/disable configuration";

  std::optional<bool> enabled;
  std::optional<EmbeddingConfigRequest> embedding;
  std::optional<OcrConfigRequest> ocr;
  std::optional<SttConfigRequest> stt;
  std::optional<ImageCaptionConfigRequest> image_caption;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
    v("embedding", self.embedding);
    v("ocr", self.ocr);
    v("stt", self.stt);
    v("image_caption", self.image_caption);
  }
};

}  // namespace ai_service::models
