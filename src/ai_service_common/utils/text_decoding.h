// Text of a file whose character set nobody declared (a user's plain-text file), decoded to
// UTF-8.
//
// Bytes that are valid UTF-8 are UTF-8: they are taken as they are, and no character-set
// detector is asked about them. A detector guesses from byte statistics and on short text
// often names a single-byte set instead ("café au lait" in UTF-8 reads as windows-1250), which
// would turn correct text into garbage. Only bytes that are not valid UTF-8 go to the
// detector (uchardet), and its best guess is decoded with iconv.
//
// Thread safety: pure functions; each call uses a detector of its own.
#pragma once

#include <string>
#include <string_view>

namespace ai_service_common::utils {

// The encoding of `bytes`: "utf-8" when they are valid UTF-8 (empty included); else the
// detector's best guess whatever its confidence, or "utf-8" when it names none.
std::string guess_text_encoding(std::string_view bytes);

// `bytes` as UTF-8 text: returned unchanged (moved, not copied) when they are valid UTF-8,
// else decoded from guess_text_encoding's guess. Throws TextDecodeError (file_errors.h) when
// the bytes do not decode in the guessed encoding, and std::invalid_argument when the system
// does not know the encoding guessed. Linear in the size; the detector's pass and the
// decoded copy happen only for bytes that are not UTF-8.
std::string decode_text_of_unknown_encoding(std::string bytes);

}  // namespace ai_service_common::utils
