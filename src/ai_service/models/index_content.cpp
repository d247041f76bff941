/*
 * Wraps extracted locations into one tagged shape and joins item lists. The typed factories turn
 * their arguments into JSON through to_json, while the document, plain text and face ones move in
 * JSON the caller has already built, so a wrong shape goes through unnoticed. Merging copies items
 * and keeps no link to its sources.
 */
#include "ai_service/models/index_content.h"

namespace ai_service::models {

using ai_service_common::record::Json;
using ai_service_common::record::to_json;

std::string_view to_string(GeneratorType type) { return ai_service_common::record::enum_value(type); }

std::string_view to_string(HighlightInfoType type) { return ai_service_common::record::enum_value(type); }

HighlightInfo HighlightInfo::get_unknown_info() { return HighlightInfo{}; }

HighlightInfo HighlightInfo::get_scene_time_span_info(double start, double end) {
  return HighlightInfo{HighlightInfoType::SCENE_TIME_SPAN, to_json(TimeSpan{start, end})};
}

HighlightInfo HighlightInfo::get_subtitle_time_span_info(double start, double end) {
  return HighlightInfo{HighlightInfoType::SUBTITLE_TIME_SPAN, to_json(TimeSpan{start, end})};
}

HighlightInfo HighlightInfo::get_ratio_bounding_box_info(
    const std::vector<ai_service_common::models::RatioBbox>& ratio_bboxes) {
  return HighlightInfo{HighlightInfoType::RATIO_BOUNDING_BOX, to_json(ratio_bboxes)};
}

HighlightInfo HighlightInfo::get_document_highlight_info(Json highlight_info) {
  return HighlightInfo{HighlightInfoType::DOCUMENT, std::move(highlight_info)};
}

HighlightInfo HighlightInfo::get_plain_text_highlight_info(Json highlight_info) {
  return HighlightInfo{HighlightInfoType::PLAIN_TEXT, std::move(highlight_info)};
}

HighlightInfo HighlightInfo::get_face_bounding_box_info(std::vector<Json> face_bboxes) {
  // Starting from an empty array matters when there are no faces: the info is then [] and not the
  // null of a default Json value.
  Json list = Json::array();
  for (auto& face : face_bboxes) list.push_back(std::move(face));
  return HighlightInfo{HighlightInfoType::FACE_BOUNDING_BOX, std::move(list)};
}

IndexContents IndexContents::merge(const IndexContents& other) const {
  IndexContents merged;
  merged.contents.reserve(contents.size() + other.contents.size());
  // The result is a separate vector, so a record can be merged with itself: two items give four.
  merged.contents.insert(merged.contents.end(), contents.begin(), contents.end());
  merged.contents.insert(merged.contents.end(), other.contents.begin(), other.contents.end());
  return merged;
}

}  // namespace ai_service::models
