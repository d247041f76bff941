#include "ai_service_common/record/json.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace ai_service_common::record {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Where a byte of JSON text lies, read from the start: outside any string literal (the
// opening quote included), inside one, or escaped by the backslash before it.
enum class TextPlace { kOutside, kInString, kEscaped };

class StringLiteralScanner {
 public:
  TextPlace next(char c) {
    if (!in_string_) {
      in_string_ = c == '"';
      return TextPlace::kOutside;
    }
    if (escaped_) {
      escaped_ = false;
      return TextPlace::kEscaped;
    }
    if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return TextPlace::kInString;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// Rewrites raw control characters found inside string literals as \u00XX escapes, so that
// the strict parser accepts what a lenient reader must.
std::string escape_control_characters_in_strings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringLiteralScanner scanner;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (scanner.next(c) == TextPlace::kInString && byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    out += c;
  }
  return out;
}

// Builds the value as the parser reads it, refusing to open a container beyond
// kMaxJsonDepth; keeps the position and text of the parser's own error.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool key(string_t& name) override {
    // A repeated key keeps its first place and takes the last value, as the plain parser does.
    slot_ = &(*open_.back())[name];
    return true;
  }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override {
    error_ = error.what();
    error_position_ = position;
    return false;
  }

  Json& root() { return root_; }
  bool too_deep() const noexcept { return too_deep_; }
  const std::string& error() const noexcept { return error_; }
  std::size_t error_position() const noexcept { return error_position_; }

 private:
  // Places a value where the parser is: the root, the member whose key came last, or the
  // next element of the innermost open array. The containers on the stack stay in place
  // while they are open: only the innermost one grows.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
  std::size_t error_position_ = 0;
};

// The offset of the bracket that opens level kMaxJsonDepth + 1, in text that the parser has
// read well up to that bracket.
std::size_t offset_beyond_max_depth(std::string_view text) {
  std::size_t depth = 0;
  StringLiteralScanner scanner;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (scanner.next(c) != TextPlace::kOutside) continue;
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

Json parse_bounded(std::string_view text) {
  BoundedBuilder builder;
  if (Json::sax_parse(text, &builder)) {
    // The parser takes a NUL byte for the end of the text, so a value followed by NULs (a
    // file padded to any size) would pass as if they were not there.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      throw MalformedJsonError(fmt::format("Unexpected NUL byte after the JSON value at byte {}", nul), nul);
    }
    return std::move(builder.root());
  }
  if (builder.too_deep()) {
    const auto offset = offset_beyond_max_depth(text);
    throw MalformedJsonError(
        fmt::format("JSON nested deeper than {} levels at byte {}", kMaxJsonDepth, offset), offset);
  }
  // The parser counts the byte it stopped at from 1.
  const auto position = builder.error_position();
  throw MalformedJsonError(builder.error(), position > 0 ? position - 1 : 0);
}

}  // namespace

Json parse_json(std::string_view text, bool strict) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    throw MalformedJsonError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)", 0);
  }
  if (strict) return parse_bounded(text);
  return parse_bounded(escape_control_characters_in_strings(text));
}

std::string dump_file_form(const Json& value) { return value.dump(4); }

std::string dump_compact(const Json& value) { return value.dump(); }

}  // namespace ai_service_common::record
