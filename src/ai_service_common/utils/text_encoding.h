// UTF-8 checks and conversion of text in other encodings to UTF-8.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::utils {

// The byte offset of the first byte that does not begin a valid UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF are invalid); nothing when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// How much of a refused value an error message repeats.
inline constexpr std::size_t kEchoedValueBytes = 64;

// `text` when it has at most `max_bytes` bytes; else its longest prefix that fits and ends
// on a UTF-8 sequence boundary, followed by "...". Error messages repeat a refused value
// through this, so that a huge value never makes a huge message.
std::string short_prefix(std::string_view text, std::size_t max_bytes = kEchoedValueBytes);

// Whether `encoding` names UTF-8 ("utf-8", "UTF8", ... in any letter case).
bool is_utf8_name(std::string_view encoding);

// `bytes` themselves, moved, when they are valid UTF-8; else TextDecodeError as
// decode_to_utf8 raises it for "utf-8". Costs no copy, so that large text is read once.
std::string checked_utf8(std::string bytes);

// `bytes` decoded from `encoding` into UTF-8. Throws TextDecodeError (file_errors.h) naming
// the encoding and the offset of the first byte that does not decode, and
// std::invalid_argument for an encoding the system does not know.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding);

}  // namespace ai_service_common::utils
