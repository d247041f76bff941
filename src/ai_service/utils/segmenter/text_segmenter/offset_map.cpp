/*
 * Turns a list of strings into their start offsets in the joined text and finds the string that
 * covers a given offset.
 */
#include "ai_service/utils/segmenter/text_segmenter/offset_map.h"

#include "ai_service_common/utils/unicode_text.h"

#include <algorithm>

namespace ai_service::utils::segmenter::text_segmenter {

std::vector<std::int64_t> build_index_map(const std::vector<std::string>& strings) {
  std::vector<std::int64_t> offsets;
  offsets.reserve(strings.size());
  std::int64_t offset = 0;
  for (const auto& text : strings) {
    offsets.push_back(offset);
    offset += ai_service_common::utils::code_point_length(text);
  }
  return offsets;
}

std::int64_t find_original_index(const std::vector<std::int64_t>& offsets, std::int64_t char_index) {
  // For "abc", "" and "de" the offsets are 0, 3, 3; index 3 gives 3 - 1 = 2, so the empty string
  // is passed over.
  const auto at_most = std::upper_bound(offsets.begin(), offsets.end(), char_index) - offsets.begin();
  return std::max<std::int64_t>(at_most - 1, 0);
}

}  // namespace ai_service::utils::segmenter::text_segmenter
