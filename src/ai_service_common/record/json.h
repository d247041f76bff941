// JSON text forms of the service: the indented file form, the compact reply form, and the
// strict and lenient readers.
//
// Thread safety: free functions without shared state.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ai_service_common::record {

// Every JSON value of the service keeps its members in insertion order; the sorted
// nlohmann::json would break every "members in declaration order" contract.
using Json = nlohmann::ordered_json;

// Raised for text that is not one JSON value (including a leading byte-order mark).
class MalformedJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON value. With `strict` false, raw control characters inside strings
// (a tab or a line break pasted into a text) are accepted as themselves. A UTF-8 byte-order
// mark at the start is malformed in both modes.
Json parse_json(std::string_view text, bool strict = true);

// The form of every JSON file the service writes: 4-space indent, one member or element
// per line, non-ASCII written as itself, no line end after the last brace.
// Throws nlohmann::json::type_error for strings that are not valid UTF-8.
std::string dump_file_form(const Json& value);

// The form of HTTP bodies: no whitespace, non-ASCII written as itself.
std::string dump_compact(const Json& value);

}  // namespace ai_service_common::record
