// The cell test of the table segmenters: which cell texts are worth indexing as words.
//
// Thread safety: pure functions. Allocation failures pass on.
#pragma once

#include <string_view>

namespace ai_service::utils::segmenter::table_segmenter {

// Whether `text`, without white space at both ends (ai_service_common/utils/unicode_text.h),
// reads as one floating-point number:
//   [sign] digits with at most one "." and at least one digit, [e|E [sign] digits]
//   [sign] nan | inf | infinity, in any letter case
// where a digit is a decimal digit of any script and a single "_" may stand between two
// digits. A thousands separator, a currency or percent sign, a hexadecimal prefix, a second
// point or white space inside make it no number. Magnitude plays no part: "1e999" is a number.
bool reads_as_number(std::string_view text) ;

// False for a blank text and for a text that reads as a number; true otherwise.
bool is_non_numeric_content(std::string_view val) ;

}  // namespace ai_service::utils::segmenter::table_segmenter
