/*
 * Encodes text for URLs and form bodies. percent_encode and form_encode share append_encoded and
 * differ in how a blank is written; escape_slashes works apart from them and leaves every byte but
 * "/" as it is, "%" included.
 */
#include "ai_service_common/utils/url_encoding.h"

namespace ai_service_common::utils {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text, bool blank_as_plus) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else if (blank_as_plus && c == ' ') {
      out += '+';
    } else {
      // The unsigned value keeps both table indexes within 0 to 15: byte 0xC3 gives 12 and 3,
      // written "%C3".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text, false);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    // Every field adds at least "=", so the body is empty only before the first one.
    if (!body.empty()) body += '&';
    append_encoded(body, key, true);
    body += '=';
    append_encoded(body, value, true);
  }
  return body;
}

std::string escape_slashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ai_service_common::utils
