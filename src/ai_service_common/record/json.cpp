#include "ai_service_common/record/json.h"

namespace ai_service_common::record {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Rewrites raw control characters found inside string literals as \u00XX escapes, so that
// the strict parser accepts what a lenient reader must.
std::string escape_control_characters_in_strings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        continue;
      }
    } else if (c == '"') {
      in_string = true;
    }
    out += c;
  }
  return out;
}

}  // namespace

Json parse_json(std::string_view text, bool strict) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    throw MalformedJsonError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
  try {
    if (strict) return Json::parse(text);
    return Json::parse(escape_control_characters_in_strings(text));
  } catch (const Json::parse_error& e) {
    throw MalformedJsonError(e.what());
  }
}

std::string dump_file_form(const Json& value) { return value.dump(4); }

std::string dump_compact(const Json& value) { return value.dump(); }

}  // namespace ai_service_common::record
