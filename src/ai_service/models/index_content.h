// What a processing task extracted from a file and where each piece was found: the index
// contents that a task stores as the file's result file ("<task type value>.ttr") and the
// index stage reads back.
//
// A highlight's `info` is held as the JSON value it is written as: a TimeSpan, a list of
// ratio boxes, a document block location, a byte-offset map, a list of face maps or null.
// Nothing checks its shape against `highlight_type`, and a value read from a file is written
// back unchanged (no keys dropped, no integers turned into floating point).
//
// Thread safety: plain values; built, written and read on the scheduler thread.
#pragma once

#include "ai_service_common/models/ratio_bbox.h"
#include "ai_service_common/record/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::models {

// The producer of an item. Its text form is its value ("image_ocr").
enum class GeneratorType {
  IMAGE_OCR,
  IMAGE_CAPTION,
  IMAGE_OBJECT_DETECTION,
  IMAGE_REGION_INFO,
  DOCUMENT_TEXT,
  DOCUMENT_IMAGE_OCR,
  DOCUMENT_IMAGE_CAPTION,
  DOCUMENT_IMAGE_OBJECT_DETECTION,
  DOCUMENT_IMAGE_REGION_INFO,
  PLAIN_TEXT,
  TRANSCRIPTION,
  VIDEO_TRANSCRIPTION,
  VIDEO_SCENE_OCR,
  VIDEO_SCENE_CAPTION,
  VIDEO_SCENE_OBJECT_DETECTION,
  VIDEO_SCENE_REGION_INFO,
  FACE_RECOGNITION,
};

std::string_view to_string(GeneratorType type);

// The kind of location an item carries. Its text form is its value.
enum class HighlightInfoType {
  RATIO_BOUNDING_BOX,
  SCENE_TIME_SPAN,
  SUBTITLE_TIME_SPAN,
  DOCUMENT,
  PLAIN_TEXT,
  FACE_BOUNDING_BOX,
  UNKNOWN,
};

}  // namespace ai_service::models

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::GeneratorType> {
  using E = ai_service::models::GeneratorType;
  static constexpr std::string_view type_name = "GeneratorType";
  static constexpr std::array entries{
      EnumEntry<E>{E::IMAGE_OCR, "IMAGE_OCR", "image_ocr"},
      EnumEntry<E>{E::IMAGE_CAPTION, "IMAGE_CAPTION", "image_caption"},
      EnumEntry<E>{E::IMAGE_OBJECT_DETECTION, "IMAGE_OBJECT_DETECTION", "image_object_detection"},
      EnumEntry<E>{E::IMAGE_REGION_INFO, "IMAGE_REGION_INFO", "image_region_info"},
      EnumEntry<E>{E::DOCUMENT_TEXT, "DOCUMENT_TEXT", "document_text"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_OCR, "DOCUMENT_IMAGE_OCR", "document_image_ocr"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_CAPTION, "DOCUMENT_IMAGE_CAPTION", "document_image_caption"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_OBJECT_DETECTION, "DOCUMENT_IMAGE_OBJECT_DETECTION",
                   "document_image_object_detection"},
      EnumEntry<E>{E::DOCUMENT_IMAGE_REGION_INFO, "DOCUMENT_IMAGE_REGION_INFO", "document_image_region_info"},
      EnumEntry<E>{E::PLAIN_TEXT, "PLAIN_TEXT", "plain_text"},
      EnumEntry<E>{E::TRANSCRIPTION, "TRANSCRIPTION", "transcription"},
      EnumEntry<E>{E::VIDEO_TRANSCRIPTION, "VIDEO_TRANSCRIPTION", "video_transcription"},
      EnumEntry<E>{E::VIDEO_SCENE_OCR, "VIDEO_SCENE_OCR", "video_scene_ocr"},
      EnumEntry<E>{E::VIDEO_SCENE_CAPTION, "VIDEO_SCENE_CAPTION", "video_scene_caption"},
      EnumEntry<E>{E::VIDEO_SCENE_OBJECT_DETECTION, "VIDEO_SCENE_OBJECT_DETECTION", "video_scene_object_detection"},
      EnumEntry<E>{E::VIDEO_SCENE_REGION_INFO, "VIDEO_SCENE_REGION_INFO", "video_scene_region_info"},
      EnumEntry<E>{E::FACE_RECOGNITION, "FACE_RECOGNITION", "face_recognition"},
  };
};

template <>
struct ai_service_common::record::EnumTraits<ai_service::models::HighlightInfoType> {
  using E = ai_service::models::HighlightInfoType;
  static constexpr std::string_view type_name = "HighlightInfoType";
  static constexpr std::array entries{
      EnumEntry<E>{E::RATIO_BOUNDING_BOX, "RATIO_BOUNDING_BOX", "ratio_bounding_box"},
      EnumEntry<E>{E::SCENE_TIME_SPAN, "SCENE_TIME_SPAN", "scene_time_span"},
      EnumEntry<E>{E::SUBTITLE_TIME_SPAN, "SUBTITLE_TIME_SPAN", "subtitle_time_span"},
      EnumEntry<E>{E::DOCUMENT, "DOCUMENT", "document"},
      EnumEntry<E>{E::PLAIN_TEXT, "PLAIN_TEXT", "plain_text"},
      EnumEntry<E>{E::FACE_BOUNDING_BOX, "FACE_BOUNDING_BOX", "face_bounding_box"},
      EnumEntry<E>{E::UNKNOWN, "UNKNOWN", "unknown"},
  };
};

namespace ai_service::models {

std::string_view to_string(HighlightInfoType type);

// Start and end of a scene or a transcript sentence, in the producer's unit; unchecked.
struct TimeSpan {
  static constexpr std::string_view record_name = "TimeSpan";

  double start = 0.0;
  double end = 0.0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("start", self.start, ai_service_common::record::Required{});
    v("end", self.end, ai_service_common::record::Required{});
  }
};

struct HighlightInfo {
  static constexpr std::string_view record_name = "HighlightInfo";

  HighlightInfoType highlight_type = HighlightInfoType::UNKNOWN;
  ai_service_common::record::Json info;  // any JSON value; null by default

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("highlight_type", self.highlight_type);
    v("info", self.info);
  }

  // The factories build the location of each kind; none copies, filters or checks what it
  // is given beyond writing it as JSON.
  static HighlightInfo get_unknown_info();
  static HighlightInfo get_scene_time_span_info(double start, double end);
  static HighlightInfo get_subtitle_time_span_info(double start, double end);
  static HighlightInfo get_ratio_bounding_box_info(const std::vector<ai_service_common::models::RatioBbox>& ratio_bboxes);
  static HighlightInfo get_document_highlight_info(ai_service_common::record::Json highlight_info);
  static HighlightInfo get_plain_text_highlight_info(ai_service_common::record::Json highlight_info);
  static HighlightInfo get_face_bounding_box_info(std::vector<ai_service_common::record::Json> face_bboxes);
};

// One extracted item: its text, an optional text to embed instead, its location and its
// producer.
struct IndexContent {
  static constexpr std::string_view record_name = "IndexContent";

  std::optional<std::string> embedding_content;
  std::string content;
  HighlightInfo highlight_info;
  std::optional<GeneratorType> generator_type;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    using ai_service_common::record::Required;
    v("embedding_content", self.embedding_content);
    v("content", self.content, Required{});
    v("highlight_info", self.highlight_info, Required{});
    v("generator_type", self.generator_type);
  }
};

// The items of one file, in order: the index stage numbers them by position.
struct IndexContents {
  static constexpr std::string_view record_name = "IndexContents";

  std::vector<IndexContent> contents;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("contents", self.contents, ai_service_common::record::Required{});
  }

  // A new record holding this record's items and then those of `other`, in order, repeats
  // kept; neither input changes.
  IndexContents merge(const IndexContents& other) const;
};

}  // namespace ai_service::models
