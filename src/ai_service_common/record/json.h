// JSON text forms of the service: the indented file form, the compact reply form, and the
// strict and lenient readers.
//
// Thread safety: free functions without shared state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ai_service_common::record {

// Every JSON value of the service keeps its members in insertion order; the sorted
// nlohmann::json would break every "members in declaration order" contract.
using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused while parsing. Copying, writing and
// comparing a JSON value recurse once per level, so an unbounded depth taken from outside
// bytes would overflow the stack of whichever thread touches the value first. No document
// of the service comes near it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Raised for text that is not one JSON value (including a leading byte-order mark), that
// nests deeper than kMaxJsonDepth, or that holds a number too large for a double.
class MalformedJsonError : public std::runtime_error {
 public:
  // `offset`: the byte of the text at which reading stopped (0 for a byte-order mark).
  MalformedJsonError(const std::string& message, std::size_t offset) : std::runtime_error(message), offset_(offset) {}

  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

// Parses one JSON value. With `strict` false, raw control characters inside strings
// (a tab or a line break pasted into a text) are accepted as themselves. A UTF-8 byte-order
// mark at the start is malformed in both modes. Every reader of outside bytes (request
// bodies, state files, peers' replies) goes through here. Throws MalformedJsonError.
Json parse_json(std::string_view text, bool strict = true);

// The form of every JSON file the service writes: 4-space indent, one member or element
// per line, non-ASCII written as itself, no line end after the last brace.
// Throws nlohmann::json::type_error for strings that are not valid UTF-8.
std::string dump_file_form(const Json& value);

// The form of HTTP bodies: no whitespace, non-ASCII written as itself.
std::string dump_compact(const Json& value);

}  // namespace ai_service_common::record
