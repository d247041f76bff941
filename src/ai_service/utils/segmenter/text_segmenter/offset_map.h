// Maps character offsets in a joined text back onto the texts it was joined from.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ai_service::utils::segmenter::text_segmenter {

// The offset (in characters, code points) at which each string starts in their
// concatenation: 0, then each previous offset plus the previous string's length. One entry
// per string; the total length is not appended.
std::vector<std::int64_t> build_index_map(const std::vector<std::string>& strings);

// The position of the last string whose start offset is at most `char_index`: the number of
// `offsets` (ascending) that are <= char_index, minus 1, found by bisection. An offset at a
// string's start maps to that string, one at or past the end to the last string. An offset
// before the first string (negative) maps to position 0.
std::int64_t find_original_index(const std::vector<std::int64_t>& offsets, std::int64_t char_index);

}  // namespace ai_service::utils::segmenter::text_segmenter
