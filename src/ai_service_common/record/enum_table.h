// Enumerations with an explicit table: each member's name, its JSON value and its place in
// declaration order.
//
// A record enumeration E declares, next to the enum, a specialisation
//
//   template <> struct EnumTraits<UuidType> {
//     static constexpr std::string_view type_name = "UuidType";
//     static constexpr std::array entries{
//         EnumEntry<UuidType>{UuidType::QUORVA_UUID, "QUORVA_UUID", "quorva_uuid"}, ...};
//   };
//
// Text enumerations are written in JSON as their value text; an enumeration whose entries
// leave `value` empty is an integer enumeration, written as the member's underlying integer.
// Reading accepts values only, never member names. Entries are listed in declaration order.
//
// Thread safety: compile-time tables; all functions are pure.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace ai_service_common::record {

template <class E>
struct EnumEntry {
  E member;
  std::string_view name;        // "QUORVA_UUID"
  std::string_view value = {};  // "quorva_uuid"; empty for integer enumerations
};

template <class E>
struct EnumTraits;  // specialised per enumeration

template <class E>
concept TableEnum = std::is_enum_v<E> && requires {
  { EnumTraits<E>::type_name } -> std::convertible_to<std::string_view>;
  EnumTraits<E>::entries;
};

template <TableEnum E>
constexpr bool is_integer_enum() {
  return EnumTraits<E>::entries.front().value.empty();
}

// Every member, in declaration order.
template <TableEnum E>
constexpr std::span<const EnumEntry<E>> enum_entries() {
  return {EnumTraits<E>::entries.data(), EnumTraits<E>::entries.size()};
}

template <TableEnum E>
constexpr const EnumEntry<E>& enum_entry(E member) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.member == member) return entry;
  }
  // Every member of a table enumeration is in its table; a value cast from outside the
  // table is a programming error.
  throw std::out_of_range("enumeration member outside its table");
}

// The member's value text ("quorva_uuid"). Text enumerations only.
template <TableEnum E>
constexpr std::string_view enum_value(E member) {
  static_assert(!is_integer_enum<E>(), "integer enumerations have no value text");
  return enum_entry(member).value;
}

// The member's name ("QUORVA_UUID").
template <TableEnum E>
constexpr std::string_view enum_name(E member) {
  return enum_entry(member).name;
}

// The qualified name used in messages: "UuidType.QUORVA_UUID".
template <TableEnum E>
std::string qualified_name(E member) {
  const std::string_view type = EnumTraits<E>::type_name;
  const std::string_view name = enum_name(member);
  // Built in one buffer of the final size: GCC 12 warns (-Warray-bounds, a false positive in
  // the inlined copies) about a chain of std::string temporaries joined by operator+.
  std::string text;
  text.reserve(type.size() + 1 + name.size());
  text.append(type).append(1, '.').append(name);
  return text;
}

// The integer of an integer enumeration member.
template <TableEnum E>
constexpr std::int64_t enum_int(E member) {
  return static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(member));
}

// The member whose value text is exactly `value`; member names are not accepted.
template <TableEnum E>
constexpr std::optional<E> enum_from_value(std::string_view value) {
  static_assert(!is_integer_enum<E>(), "integer enumerations are read from integers");
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.value == value) return entry.member;
  }
  return std::nullopt;
}

// The member of an integer enumeration with this integer.
template <TableEnum E>
constexpr std::optional<E> enum_from_int(std::int64_t value) {
  static_assert(is_integer_enum<E>(), "text enumerations are read from their value text");
  for (const auto& entry : EnumTraits<E>::entries) {
    if (enum_int(entry.member) == value) return entry.member;
  }
  return std::nullopt;
}

// Position of the member in declaration order.
template <TableEnum E>
constexpr std::size_t enum_index(E member) {
  const auto entries = enum_entries<E>();
  return static_cast<std::size_t>(
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.member == member; }) -
      entries.begin());
}

}  // namespace ai_service_common::record
