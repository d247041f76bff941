// Characters of UTF-8 text: the service counts lengths and offsets of text in code points
// (the offsets an inference server returns are code points), trims a fixed set of white-space
// characters and reads decimal digits of every script. This is the one place that turns code
// point positions into byte positions, so that no byte offset is taken for a character offset
// by accident.
//
// Decoding: a valid UTF-8 sequence is one character; an ill-formed sequence counts as one
// character too (its maximal subpart, as ICU reads it), so every text has a length and every
// offset maps onto a byte position. Nothing depends on the locale.
//
// Thread safety: pure functions, and CodePointOffsets, which is immutable once built. Returned
// views point into the caller's text and live as long as it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ai_service_common::utils {

// Whether `c` is white space to trim: U+0009-000D, 001C-001F, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c) noexcept;

// `text` without the white space at both ends; white space inside stays.
std::string_view strip_white_space(std::string_view text) noexcept;

// The number of characters (code points) that strip_white_space removes at the start.
std::int64_t leading_white_space_length(std::string_view text) noexcept;

// The number of characters (code points) of `text`.
std::int64_t code_point_length(std::string_view text) noexcept;

// The byte position in `text` of the character at `index`, clamped: an index below 0 gives
// 0, an index at or past the end gives text.size().
std::size_t byte_offset_of(std::string_view text, std::int64_t index) noexcept;

// byte_offset_of for many positions of one long text. byte_offset_of walks from the start
// each time, so converting the positions of every segment of a text that way costs time in
// the square of its length; this index walks the text once when it is built and keeps the
// byte position of every kCheckpointInterval-th character, so that each lookup walks at most
// that many characters, whatever order the lookups come in. Memory: one std::size_t per
// checkpoint (1/128 of the text's size at most).
//
// Thread safety: immutable once built; any thread may look up. Lifetime: refers to the text
// it was built on, which must outlive it and not change.
class CodePointOffsets {
 public:
  static constexpr std::int64_t kCheckpointInterval = 1024;

  explicit CodePointOffsets(std::string_view text);

  // The number of characters (code points) of the text: code_point_length of it.
  std::int64_t length() const noexcept { return length_; }

  // byte_offset_of(text, index), with the same clamping.
  std::size_t byte_offset(std::int64_t index) const noexcept;

 private:
  std::string_view text_;
  std::int64_t length_ = 0;
  std::vector<std::size_t> checkpoints_;  // [k]: byte position of character k * interval
};

// The characters [begin, end) of `text`, both clamped as byte_offset_of clamps; empty when
// begin >= end.
std::string_view code_point_slice(std::string_view text, std::int64_t begin, std::int64_t end) noexcept;

// The value 0-9 of a decimal digit of any script (general category Nd, such as U+0663 or
// U+FF12), or -1 when `c` is not one.
int decimal_digit_value(char32_t c) noexcept;

// Reads the character at byte `pos` of `text` and moves `pos` past it. An ill-formed sequence
// gives U+FFFD. Requires pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

}  // namespace ai_service_common::utils
