#include "ai_service_common/utils/text_decoding.h"

#include "ai_service_common/utils/text_encoding.h"

#include <uchardet/uchardet.h>

#include <memory>
#include <new>
#include <type_traits>

namespace ai_service_common::utils {
namespace {

// The detector's best guess for bytes that are not UTF-8; empty when it names none.
std::string detected_charset(std::string_view bytes) {
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                                              &uchardet_delete);
  if (!detector) throw std::bad_alloc();
  if (!bytes.empty()) uchardet_handle_data(detector.get(), bytes.data(), bytes.size());
  uchardet_data_end(detector.get());
  const char* charset = uchardet_get_charset(detector.get());
  return charset != nullptr ? std::string(charset) : std::string();
}

}  // namespace

std::string guess_text_encoding(std::string_view bytes) {
  if (!first_invalid_utf8(bytes)) return "utf-8";
  std::string charset = detected_charset(bytes);
  return charset.empty() ? std::string("utf-8") : charset;
}

std::string decode_text_of_unknown_encoding(std::string bytes) {
  if (!first_invalid_utf8(bytes)) return bytes;
  const std::string charset = detected_charset(bytes);
  // Without a guess the bytes are refused as UTF-8, naming the first one that is not.
  return decode_to_utf8(bytes, charset.empty() ? std::string_view("utf-8") : std::string_view(charset));
}

}  // namespace ai_service_common::utils
