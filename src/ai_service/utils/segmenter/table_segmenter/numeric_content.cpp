/*
 * A cell counts as words when it is neither blank nor a number. The number test strips the text,
 * decodes it into code points and moves one cursor from left to right over sign, digits, point and
 * exponent; it succeeds only if the cursor reaches the end. No value is computed, so size and
 * precision cannot affect the answer.
 */
#include "ai_service/utils/segmenter/table_segmenter/numeric_content.h"

#include "ai_service_common/utils/unicode_text.h"

#include <string>
#include <vector>

namespace ai_service::utils::segmenter::table_segmenter {
namespace {

using ai_service_common::utils::decimal_digit_value;

class NumberReader {
 public:
  // Decoding first makes a digit of several bytes, such as a full-width one, a single item for the
  // cursor.
  explicit NumberReader(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
      chars_.push_back(ai_service_common::utils::next_code_point(text, pos));
  }

  // The cursor is not reset, so a reader serves one call. "-1_0.5e+3" passes as sign, "1_0",
  // point, "5", "e", sign and "3".
  bool read() {
    skip_sign();
    if (read_word()) return true;
    // One count covers both sides of the point, so ".5" and "5." pass with one digit each, while
    // "." ends with zero and fails.
    std::size_t digits = 0;
    if (!read_digits(digits)) return false;
    if (at('.')) {
      ++pos_;
      if (!read_digits(digits)) return false;
    }
    if (digits == 0) return false;
    if (at('e') || at('E')) {
      ++pos_;
      skip_sign();
      std::size_t exponent_digits = 0;
      if (!read_digits(exponent_digits) || exponent_digits == 0) return false;
    }
    // Anything left over makes the text no number: "12%" stops at position 2 of 3.
    return pos_ == chars_.size();
  }

 private:
  bool at(char32_t c) const { return pos_ < chars_.size() && chars_[pos_] == c; }
  bool at_digit() const { return pos_ < chars_.size() && decimal_digit_value(chars_[pos_]) >= 0; }

  void skip_sign() {
    if (at('+') || at('-')) ++pos_;
  }

  // The rest is nan, inf or infinity in any (ASCII) letter case.
  bool read_word() const {
    std::string word;
    for (std::size_t i = pos_; i < chars_.size(); ++i) {
      const char32_t c = chars_[i];
      // Full-width letters end the test here, so "INF" written with them counts as words, although
      // full-width digits are accepted.
      if (c > 0x7F) return false;
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return word == "nan" || word == "inf" || word == "infinity";
  }

  // Digits, a single "_" allowed only between two of them; adds how many were read to
  // `count`. False for an underscore that does not stand between two digits.
  bool read_digits(std::size_t& count) {
    while (at_digit()) {
      ++pos_;
      ++count;
      if (at('_')) {
        ++pos_;
        if (!at_digit()) return false;
      }
    }
    // An underscore seen here stands before any digit of the run, as in "_1" or "1._5"; the one in
    // "1__0" is refused inside the loop.
    return !at('_');
  }

  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
};

}  // namespace

bool reads_as_number(std::string_view text) {
  return NumberReader(ai_service_common::utils::strip_white_space(text)).read();
}

bool is_non_numeric_content(std::string_view val) {
  // A blank text does not read as a number either, so without this test it would be taken for
  // words.
  if (ai_service_common::utils::strip_white_space(val).empty()) return false;
  return !reads_as_number(val);
}

}  // namespace ai_service::utils::segmenter::table_segmenter
