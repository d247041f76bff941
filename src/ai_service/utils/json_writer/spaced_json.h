// JSON text in the form the receivers of index data read: no indentation, ", " between
// members and between array elements, ": " after each key, members in their stored order.
//
//   dump_spaced(message, Escaping::kAsciiOnly)  // the desktop client's and daemon's bodies
//   dump_spaced(message, Escaping::kRawUtf8)    // the file server's TCP frame
//
// Thread safety: pure functions.
#pragma once

#include "ai_service_common/record/json.h"

#include <string>

namespace ai_service::utils::json_writer {

enum class Escaping {
  // Every character outside printable ASCII as a lower-case \u escape; characters beyond
  // the Basic Multilingual Plane as a UTF-16 surrogate pair. The text is pure ASCII.
  kAsciiOnly,
  // Characters outside ASCII written as their UTF-8 bytes; only control characters, the
  // quote and the backslash are escaped.
  kRawUtf8,
};

// Throws nlohmann::json::type_error for a string that is not valid UTF-8.
std::string dump_spaced(const ai_service_common::record::Json& value, Escaping escaping);

}  // namespace ai_service::utils::json_writer
