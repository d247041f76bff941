/*
 * Serializes a JSON value by walking it recursively and placing the separators itself, while the
 * library's dump writes the keys and scalars. dump_spaced starts the walk with an empty string,
 * and each level appends to that same string.
 */
#include "ai_service/utils/json_writer/spaced_json.h"

namespace ai_service::utils::json_writer {
namespace {

using ai_service_common::record::Json;

// The library's compact form would give {"a":[1,2]}; this walk gives {"a": [1, 2]}. Empty
// containers come out as {} and [], since separators are written only before a second or later
// item.
void write(std::string& out, const Json& value, bool ascii_only) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      // Going through a Json string gives the key its quotes and the same escaping as a string
      // value.
      out += Json(key).dump(-1, ' ', ascii_only);
      out += ": ";
      write(out, member, ascii_only);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write(out, element, ascii_only);
    }
    out += ']';
  } else {
    // Scalars: the library's own escaping (lower-case \u, surrogate pairs) and numbers.
    out += value.dump(-1, ' ', ascii_only);
  }
}

}  // namespace

std::string dump_spaced(const Json& value, Escaping escaping) {
  std::string out;
  write(out, value, escaping == Escaping::kAsciiOnly);
  return out;
}

}  // namespace ai_service::utils::json_writer
