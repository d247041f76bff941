// The JSON bodies that clients post to the HTTP API. Each is validated whole before the
// route's handler runs; a body that fails is answered with HTTP 422 and every failure.
// Undeclared keys are ignored at every level.
//
// Thread safety: plain values.
#pragma once

#include "ai_service/models/file_task.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ai_service::models {

// An identifier that a client gives for a file (a uuid, an orla_id, an Ondrel content id)
// keys the queue and names cache folders and files once tasks run: it must have at most
// kMaxClientIdBytes bytes and no NUL byte, which would cut a path short. Field checks that
// refuse with FieldError, naming no part of the value.
inline constexpr std::size_t kMaxClientIdBytes = 4096;
// A uuid or content id also needs one byte at least: an empty one would name the cache root.
void check_client_id(std::string& id);
// An orla_id may be null or empty: an empty one counts as given and adds no cache level.
void check_orla_id(std::optional<std::string>& orla_id);

// A file task as a client posts it: the file task record, read with the checks of its uuid
// and orla_id. It is a FileTaskBase wherever one is expected.
struct PostedFileTask : FileTaskBase {
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    IdChecks<V> checked{v};
    FileTaskBase::fields(self, checked);
  }

 private:
  // Passes each field on to `v`, adding the id check to "uuid" and "orla_id" when reading.
  template <class V>
  struct IdChecks {
    V& v;
    template <class T, class... Options>
    void operator()(std::string_view name, T& member, const Options&... options) {
      if constexpr (std::is_same_v<T, std::string>) {
        if (name == "uuid") return v(name, member, options..., ai_service_common::record::After{check_client_id});
      } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        if (name == "orla_id") {
          return v(name, member, options..., ai_service_common::record::After{check_orla_id});
        }
      }
      v(name, member, options...);
    }
  };
};

// POST "/file-indexing": the file tasks to queue, in request order.
struct FileIndexingRequest {
  static constexpr std::string_view record_name = "FileIndexingRequest";

  std::vector<PostedFileTask> files;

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
    v("id", self.id, Required{}, ai_service_common::record::After{check_client_id});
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
