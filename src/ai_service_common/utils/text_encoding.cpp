/*
 * Validates UTF-8 by hand and converts other encodings through iconv. first_invalid_utf8 is the
 * shared validator: checked_utf8 and the UTF-8 branch of decode_to_utf8 turn the offset it returns
 * into the same TextDecodeError, and a failed iconv conversion is worded the same way.
 */
#include "ai_service_common/utils/text_encoding.h"

#include "ai_service_common/utils/file_errors.h"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace ai_service_common::utils {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  // Smallest code point that needs a sequence of each length, indexed by that length. A smaller
  // result is an overlong form: C0 80 decodes to 0, below 0x80, and is refused.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return i;
    }
    // Must come before the continuation bytes are read. A text cut inside a sequence reports the
    // offset of its lead byte.
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      // Each continuation byte adds its low six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::nullopt;
}

bool is_utf8_name(std::string_view encoding) {
  std::string name;
  for (char c : encoding) {
    // Hyphens and underscores are dropped wherever they stand, so "UTF_8" matches too. The cast
    // keeps negative char values away from std::tolower, which is undefined for them.
    if (c != '-' && c != '_') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name == "utf8";
}

std::string short_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back off the continuation bytes of a sequence that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

namespace {

[[noreturn]] void throw_utf8_error(std::string_view bytes, std::size_t position) {
  throw TextDecodeError(fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}",
                                    static_cast<unsigned char>(bytes[position]), position));
}

}  // namespace

std::string checked_utf8(std::string bytes) {
  if (auto bad = first_invalid_utf8(bytes)) throw_utf8_error(bytes, *bad);
  return bytes;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view encoding) {
  if (is_utf8_name(encoding)) {
    if (auto bad = first_invalid_utf8(bytes)) throw_utf8_error(bytes, *bad);
    return std::string(bytes);
  }
  const std::string from(encoding);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::invalid_argument("unknown encoding: " + from);
  std::string out;
  out.reserve(bytes.size());
  // iconv only reads its input; its parameter is not const for historical reasons.
  char* const begin = const_cast<char*>(bytes.data());
  char* in = begin;
  std::size_t in_left = bytes.size();
  char buffer[4096];
  // A full buffer makes iconv fail with E2BIG after it has advanced `in` and `in_left`, so the
  // next round resumes where this one stopped.
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // iconv leaves `in` at the start of the sequence it could not convert, so the distance from
      // `begin` is the offset to report. The descriptor is closed before the throw because nothing
      // else releases it.
      const std::size_t position = static_cast<std::size_t>(in - begin);
      iconv_close(cd);
      throw TextDecodeError(fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}", from,
                                        static_cast<unsigned char>(bytes[position]), position));
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace ai_service_common::utils
