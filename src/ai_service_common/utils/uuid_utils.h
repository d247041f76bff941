// RFC 4122 identifiers: random ones (version 4) for task records, and name-based ones
// (version 5, SHA-1) for file cache folders (DNS namespace) and vector points (X.500).
//
// Thread safety: immutable value type; the generators may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::utils {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // The canonical form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (or 32 hex digits, or
  // either in upper case); nullopt for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  // 36 characters, lower-case hex in groups of 8, 4, 4, 4 and 12 joined by hyphens.
  std::string str() const;
  // 32 lower-case hex digits without hyphens.
  std::string hex() const;

  constexpr const Bytes& bytes() const { return bytes_; }
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// The name spaces of RFC 4122, appendix C.
inline constexpr Uuid kNamespaceDns{
    {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceUrl{
    {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceOid{
    {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceX500{
    {0x6b, 0xa7, 0xb8, 0x14, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// A random (version 4) UUID.
Uuid uuid4();

// The name-based (version 5, SHA-1) UUID of `name`, taken as its bytes (UTF-8 text).
Uuid uuid5(const Uuid& name_space, std::string_view name);

}  // namespace ai_service_common::utils
