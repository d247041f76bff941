// Which kinds of indexing work are switched on: one small JSON file in the service volume
// folder, named by the `task_config_name` setting plus ".json", read again at every use so
// that a change takes effect at once.
//
// get_task_config creates the file with every switch on and the OCR languages "enu", "cht"
// when it is missing or does not load, and restores those languages when the stored list is
// empty. A regular file that does not load is first renamed to "<name>.bad" beside it
// (replacing an earlier one) and an error naming both paths logged on the common log.
// update_task_config changes the switches it is given and saves the file. The file may be
// a link: it is read, set aside and written where it leads, and the link itself is never
// replaced. Anything else at the name that does not load (a folder, a FIFO, a link to one)
// gives the defaults, logged, and is not written over by get_task_config.
//
// Thread safety: safe from any thread. Every call holds one process-wide lock for its whole
// read-repair-write, so a repair on the scheduler thread and an update from an HTTP worker
// never write the file at the same time, and neither loses the other's change. Returned
// records are the caller's own copies.
#pragma once

#include "ai_service_common/record/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::config {

// OCR configuration.
struct OcrConfig {
  static constexpr std::string_view record_name = "OcrConfig";
  bool enabled = true;
  std::vector<std::string> languages;  // OCR language codes, kept as given

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
    v("languages", self.languages);
  }
};

// Embedding configuration.
struct EmbeddingConfig {
  static constexpr std::string_view record_name = "EmbeddingConfig";
  bool enabled = true;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

// Speech-to-text configuration.
struct SttConfig {
  static constexpr std::string_view record_name = "SttConfig";
  bool enabled = true;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

// Image caption configuration.
struct ImageCaptionConfig {
  static constexpr std::string_view record_name = "ImageCaptionConfig";
  bool enabled = true;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
  }
};

// Configuration for enabling/disabling specific task types.
struct TaskEnableConfig {
  static constexpr std::string_view record_name = "TaskEnableConfig";
  bool enabled = true;  // master switch
  EmbeddingConfig embedding;
  OcrConfig ocr;
  SttConfig stt;
  ImageCaptionConfig image_caption;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("enabled", self.enabled);
    v("embedding", self.embedding);
    v("ocr", self.ocr);
    v("stt", self.stt);
    v("image_caption", self.image_caption);
  }
};

// The switches an update changes; an absent member keeps the stored value.
struct TaskConfigUpdate {
  std::optional<bool> enabled;
  std::optional<bool> ocr_enabled;
  std::optional<std::vector<std::string>> ocr_languages;  // stored as given, an empty list too
  std::optional<bool> image_caption_enabled;
  std::optional<bool> stt_enabled;
  std::optional<bool> embedding_enabled;
};

// "enu", "cht": a new list at every call.
std::vector<std::string> get_default_ocr_languages();

// The configuration as the file holds it, after creating a missing file and repairing an
// unloadable one or an empty language list (each repair rewrites the whole file); the
// defaults, unwritten, when what is at the name is no file that loads. Throws the write's
// error when a needed save fails (the file keeps its earlier content), and the settings'
// error when they do not read.
TaskEnableConfig get_task_config();

// Applies `update` to the stored configuration (the defaults when the file is missing or
// does not load) and saves it, always. Returns the record as saved. Throws as get_task_config.
TaskEnableConfig update_task_config(const TaskConfigUpdate& update = {});

}  // namespace ai_service::config
