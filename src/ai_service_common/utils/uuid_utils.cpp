/*
 * Makes UUIDs with libuuid and converts them to and from text by hand. Both generators fill a raw
 * uuid_t, which from_raw copies into the value type.
 */
#include "ai_service_common/utils/uuid_utils.h"

#include <uuid/uuid.h>

#include <cstring>

namespace ai_service_common::utils {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Uuid from_raw(const uuid_t raw) {
  Uuid::Bytes bytes{};
  std::memcpy(bytes.data(), raw, bytes.size());
  return Uuid(bytes);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  // The two accepted lengths keep every later index in range: 16 pairs of digits, plus 4 hyphens
  // in the long form.
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Bytes bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These are positions in the hyphenated text, counting the hyphens already passed.
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int high = hex_value(text[pos]);
    const int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::hex() const {
  std::string out;
  out.reserve(32);
  for (const auto b : bytes_) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::string Uuid::str() const {
  std::string out = hex();
  // Inserts from right to left so that the earlier positions stay valid; the hyphens end up at 8,
  // 13, 18 and 23.
  for (const std::size_t at : {20u, 16u, 12u, 8u}) out.insert(at, 1, '-');
  return out;
}

Uuid uuid4() {
  uuid_t raw;
  uuid_generate_random(raw);
  return from_raw(raw);
}

Uuid uuid5(const Uuid& name_space, std::string_view name) {
  uuid_t ns;
  std::memcpy(ns, name_space.bytes().data(), sizeof ns);
  uuid_t raw;
  // The length is passed along, so zero bytes inside the name are hashed too.
  uuid_generate_sha1(raw, ns, name.data(), name.size());
  return from_raw(raw);
}

}  // namespace ai_service_common::utils
