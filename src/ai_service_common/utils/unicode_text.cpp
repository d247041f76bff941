/*
 * Walks UTF-8 text one code point at a time. next_code_point is the step shared by trimming,
 * counting and offset lookup, so they agree on where each character ends, ill-formed ones
 * included. Plain lookups walk from the start of the text, while CodePointOffsets starts from a
 * stored checkpoint.
 */
#include "ai_service_common/utils/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ai_service_common::utils {

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
  // A sequence is at most 4 bytes: decoding within such a window keeps ICU's 32-bit
  // indexes valid for texts of any size.
  const std::string_view window = text.substr(pos, 4);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  // Moves `i` by at least one byte even on an ill-formed sequence, which is what lets the loops
  // over `pos` in this file end.
  U8_NEXT_OR_FFFD(bytes, i, static_cast<std::int32_t>(window.size()), c);
  pos += static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// The byte position where the leading white space ends, and how many characters it holds.
std::size_t leading_white_space_end(std::string_view text, std::int64_t& characters) noexcept {
  std::size_t pos = 0;
  characters = 0;
  while (pos < text.size()) {
    // Decoding moves a copy of the position, so the first character that is not white space is
    // left unconsumed.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
    ++characters;
  }
  return pos;
}

// The byte position where the trailing white space starts (scanning forward, so that an
// ill-formed sequence is read the same way from either end).
std::size_t trailing_white_space_begin(std::string_view text, std::size_t from) noexcept {
  std::size_t end = from;
  std::size_t pos = from;
  while (pos < text.size()) {
    const bool blank = is_white_space(next_code_point(text, pos));
    // Only a non-blank character moves `end`, so inner white space is kept once something follows
    // it. For "a b " `end` goes to 1, then 3, and stays there while `pos` reaches 4.
    if (!blank) end = pos;
  }
  return end;
}

}  // namespace

std::string_view strip_white_space(std::string_view text) noexcept {
  std::int64_t characters = 0;
  const std::size_t begin = leading_white_space_end(text, characters);
  // The scan starts at `begin`, so `end` is never smaller and the subtraction below cannot wrap.
  // Text of white space alone gives end == begin, an empty view.
  const std::size_t end = trailing_white_space_begin(text, begin);
  return text.substr(begin, end - begin);
}

std::int64_t leading_white_space_length(std::string_view text) noexcept {
  std::int64_t characters = 0;
  leading_white_space_end(text, characters);
  return characters;
}

std::int64_t code_point_length(std::string_view text) noexcept {
  std::int64_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::size_t byte_offset_of(std::string_view text, std::int64_t index) noexcept {
  std::size_t pos = 0;
  for (std::int64_t i = 0; i < index && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

CodePointOffsets::CodePointOffsets(std::string_view text) : text_(text) {
  // A character takes at least one byte, so the byte count bounds the number of checkpoints and
  // the vector does not grow again.
  checkpoints_.reserve(text.size() / kCheckpointInterval + 1);
  std::size_t pos = 0;
  for (; pos < text.size(); ++length_) {
    if (length_ % kCheckpointInterval == 0) checkpoints_.push_back(pos);
    next_code_point(text, pos);
  }
}

std::size_t CodePointOffsets::byte_offset(std::int64_t index) const noexcept {
  if (index <= 0) return 0;
  if (index >= length_) return text_.size();
  // 0 < index < length_: the checkpoint at or before it exists.
  const auto checkpoint = static_cast<std::size_t>(index / kCheckpointInterval);
  std::size_t pos = checkpoints_[checkpoint];
  for (std::int64_t i = static_cast<std::int64_t>(checkpoint) * kCheckpointInterval; i < index; ++i) {
    next_code_point(text_, pos);
  }
  return pos;
}

std::string_view code_point_slice(std::string_view text, std::int64_t begin, std::int64_t end) noexcept {
  if (begin >= end) return {};
  const std::size_t first = byte_offset_of(text, begin);
  // The second walk starts at `first`, so it needs a count relative to it. A negative `begin`
  // counts as 0 here, as it did in the first walk: [-2, 2) walks 2 characters, not 4.
  const std::size_t last = first + byte_offset_of(text.substr(first), end - (begin < 0 ? 0 : begin));
  return text.substr(first, last - first);
}

int decimal_digit_value(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  // The category decides first: superscript two, U+00B2, is not in Nd and gives -1.
  if (u_charType(cp) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return static_cast<int>(u_charDigitValue(cp));
}

}  // namespace ai_service_common::utils
