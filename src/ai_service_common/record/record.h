// The record layer: typed records written in declaration order and read with whole-document
// validation.
//
// A record is a struct that lists its fields once, in declaration order:
//
//   struct ServerData {
//     static constexpr std::string_view record_name = "ServerData";
//     std::string socket_type = "domain";
//     std::int64_t port = 7200;
//     std::optional<std::string> log_name;
//
//     template <class Self, class Visitor>
//     static void fields(Self& self, Visitor& v) {
//       v("socket_type", self.socket_type, After{check_socket_type});
//       v("port", self.port);
//       v("log_name", self.log_name);
//     }
//   };
//
// Writing emits every field in that order (an empty optional as null). Reading starts from a
// default-constructed record, so a member missing from the document keeps its default unless
// the field is `Required{}`; members the record does not declare are ignored. JSON types are
// strict: a string field takes only a string, a boolean only true/false, an integer only a
// JSON integer; a floating-point field also takes an integer. Null is accepted only by
// std::optional fields. Every failure of the document is collected into one ValidationError.
//
// Field options (any number, any order):
//   Required{}            the member must be present (it may still be null for an optional)
//   ReadAlias{"name"}     the member is also read under this name (written under its own)
//   Before{fn}            fn(const Json&) -> Json runs on the raw value before the type check
//   After{fn}             fn(T&) runs on the typed value; may normalise it
// Checks refuse a value by throwing FieldError(message).
//
// Record-level hooks, both optional:
//   static Json before_validate(const Json& raw)   rewrites the raw object first
//   void after_validate()                          cross-field check, runs only when every
//                                                  field passed; may throw FieldError
//
// Thread safety: stateless; records are plain values.
#pragma once

#include "ai_service_common/record/enum_table.h"
#include "ai_service_common/record/json.h"
#include "ai_service_common/record/read_context.h"
#include "ai_service_common/record/validation_error.h"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ai_service_common::record {

// ---------------------------------------------------------------------------------------
// Field options

struct Required {};

struct ReadAlias {
  std::string_view name;
};

template <class F>
struct Before {
  F fn;
};
template <class F>
Before(F) -> Before<F>;

template <class F>
struct After {
  F fn;
};
template <class F>
After(F) -> After<F>;

// Insertion-ordered string map used for JSON objects whose key order must be kept.
template <class V>
using OrderedMap = nlohmann::ordered_map<std::string, V>;

// ---------------------------------------------------------------------------------------
// Value codecs: Codec<T>::write(const T&) -> Json and
// Codec<T>::read(const Json&, T&, ReadContext&) -> bool (false after recording failures).

template <class T, class Enable = void>
struct Codec;

namespace detail {

struct FieldProbe {
  template <class T, class... Options>
  void operator()(std::string_view, T&, Options&&...) {}
};

template <class T>
std::string_view record_title() {
  if constexpr (requires { T::record_name; }) {
    return T::record_name;
  } else {
    return "Record";
  }
}

}  // namespace detail

template <class T>
concept Record = std::is_class_v<T> && requires(T& t, detail::FieldProbe& probe) {
  T::fields(t, probe);
};

template <>
struct Codec<std::string> {
  static Json write(const std::string& v) { return v; }
  static bool read(const Json& j, std::string& out, ReadContext& ctx) {
    if (!j.is_string()) {
      ctx.fail("Input should be a valid string", "string_type");
      return false;
    }
    out = j.get<std::string>();
    return true;
  }
};

template <>
struct Codec<bool> {
  static Json write(bool v) { return v; }
  static bool read(const Json& j, bool& out, ReadContext& ctx) {
    if (!j.is_boolean()) {
      ctx.fail("Input should be a valid boolean", "bool_type");
      return false;
    }
    out = j.get<bool>();
    return true;
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Json write(T v) { return v; }
  static bool read(const Json& j, T& out, ReadContext& ctx) {
    if (!j.is_number_integer()) {
      ctx.fail("Input should be a valid integer", "int_type");
      return false;
    }
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        ctx.fail("Input should be a valid integer, number too large", "int_overflow");
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    const auto v = j.get<std::int64_t>();
    if (std::cmp_less(v, std::numeric_limits<T>::min()) || std::cmp_greater(v, std::numeric_limits<T>::max())) {
      ctx.fail("Input should be a valid integer, number out of range", "int_overflow");
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }
};

template <std::floating_point T>
struct Codec<T> {
  static Json write(T v) { return static_cast<double>(v); }
  static bool read(const Json& j, T& out, ReadContext& ctx) {
    if (!j.is_number()) {
      ctx.fail("Input should be a valid number", "float_type");
      return false;
    }
    out = static_cast<T>(j.get<double>());
    return true;
  }
};

// An opaque JSON value, kept as it was read.
template <>
struct Codec<Json> {
  static Json write(const Json& v) { return v; }
  static bool read(const Json& j, Json& out, ReadContext&) {
    out = j;
    return true;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  static bool read(const Json& j, std::optional<T>& out, ReadContext& ctx) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read(j, value, ctx)) return false;
    out = std::move(value);
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
  static bool read(const Json& j, std::vector<T>& out, ReadContext& ctx) {
    if (!j.is_array()) {
      ctx.fail("Input should be a valid list", "list_type");
      return false;
    }
    const auto before = ctx.error_count();
    std::vector<T> items;
    // Items are kept only while every one validates, and the list is not reserved ahead: a
    // long list of failing elements must not cost a list of records on top of the document.
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto scope = ctx.at(i);
      T item{};
      if (Codec<T>::read(j[i], item, ctx) && ctx.error_count() == before) items.push_back(std::move(item));
    }
    if (ctx.error_count() != before) return false;
    out = std::move(items);
    return true;
  }
};

// A set is written as an array in the set's order; for table enumerations declared in
// table order that is declaration order. Duplicates in the input collapse.
template <class T>
struct Codec<std::set<T>> {
  static Json write(const std::set<T>& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
  static bool read(const Json& j, std::set<T>& out, ReadContext& ctx) {
    std::vector<T> items;
    if (!Codec<std::vector<T>>::read(j, items, ctx)) return false;
    out = std::set<T>(items.begin(), items.end());
    return true;
  }
};

template <class V>
struct Codec<OrderedMap<V>> {
  static Json write(const OrderedMap<V>& v) {
    // The map's keys are unique already: append without a search, into storage reserved
    // up front (a JSON object's members cannot be moved when it grows, only copied).
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(v.size());
    for (const auto& [key, value] : v) members.emplace_back(key, Codec<V>::write(value));
    return out;
  }
  static bool read(const Json& j, OrderedMap<V>& out, ReadContext& ctx) {
    if (!j.is_object()) {
      ctx.fail("Input should be a valid dictionary", "dict_type");
      return false;
    }
    const auto before = ctx.error_count();
    OrderedMap<V> items;
    for (const auto& [key, raw] : j.items()) {
      auto scope = ctx.at(key);
      V value{};
      if (Codec<V>::read(raw, value, ctx)) items[key] = std::move(value);
    }
    if (ctx.error_count() != before) return false;
    out = std::move(items);
    return true;
  }
};

// A union: the alternatives are tried in order and the first that validates wins. When
// none does, the failures of every alternative are reported.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
  static Json write(const std::variant<Ts...>& v) {
    return std::visit([](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::write(alt); }, v);
  }
  static bool read(const Json& j, std::variant<Ts...>& out, ReadContext& ctx) {
    std::vector<ErrorDetail> failures;
    std::size_t omitted = 0;
    bool done = false;
    (try_alternative<Ts>(j, out, ctx, failures, omitted, done), ...);
    if (!done) ctx.append(failures, omitted);
    return done;
  }

 private:
  template <class T>
  static void try_alternative(const Json& j, std::variant<Ts...>& out, const ReadContext& ctx,
                              std::vector<ErrorDetail>& failures, std::size_t& omitted, bool& done) {
    if (done) return;
    ReadContext branch = ctx.branch();
    T value{};
    if (Codec<T>::read(j, value, branch)) {
      out = std::move(value);
      done = true;
    } else {
      const auto& errors = branch.errors();
      failures.insert(failures.end(), errors.begin(), errors.end());
      omitted += branch.omitted_count();
    }
  }
};

template <TableEnum E>
struct Codec<E> {
  static Json write(E v) {
    if constexpr (is_integer_enum<E>()) {
      return enum_int(v);
    } else {
      return std::string(enum_value(v));
    }
  }
  static bool read(const Json& j, E& out, ReadContext& ctx) {
    if constexpr (is_integer_enum<E>()) {
      if (j.is_number_integer()) {
        const auto v = j.is_number_unsigned() ? static_cast<std::int64_t>(j.get<std::uint64_t>())
                                              : j.get<std::int64_t>();
        if (auto member = enum_from_int<E>(v)) {
          out = *member;
          return true;
        }
      }
    } else if (j.is_string()) {
      if (auto member = enum_from_value<E>(j.get_ref<const std::string&>())) {
        out = *member;
        return true;
      }
    }
    ctx.fail(expected_text(), "enum");
    return false;
  }

 private:
  // "Input should be 'a', 'b' or 'c'" (or the integers of an integer enumeration).
  static std::string expected_text() {
    std::string text = "Input should be ";
    const auto entries = enum_entries<E>();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += (i + 1 == entries.size()) ? " or " : ", ";
      if constexpr (is_integer_enum<E>()) {
        text += std::to_string(enum_int(entries[i].member));
      } else {
        text += fmt::format("'{}'", entries[i].value);
      }
    }
    return text;
  }
};

// ---------------------------------------------------------------------------------------
// Records

namespace detail {

template <class T>
struct IsBefore : std::false_type {};
template <class F>
struct IsBefore<Before<F>> : std::true_type {};
template <class T>
struct IsAfter : std::false_type {};
template <class F>
struct IsAfter<After<F>> : std::true_type {};

class FieldCounter {
 public:
  template <class T, class... Options>
  void operator()(std::string_view, const T&, const Options&...) {
    ++count;
  }
  std::size_t count = 0;
};

// Appends each field to an object whose storage holds every field already (see
// Codec<Record>::write); a record's field names are unique, so no search is needed.
class FieldWriter {
 public:
  explicit FieldWriter(Json::object_t& out) : out_(out) {}
  template <class T, class... Options>
  void operator()(std::string_view name, const T& member, const Options&...) {
    // The name is built in its place in the object: GCC 12 at -O2 takes the copy of a
    // temporary std::string made from it for an out-of-bounds memcpy (a false positive of
    // -Warray-bounds in the inlined string code).
    out_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                      std::forward_as_tuple(Codec<T>::write(member)));
  }

 private:
  Json::object_t& out_;
};

class FieldReader {
 public:
  FieldReader(const Json& object, ReadContext& ctx) : object_(object), ctx_(ctx) {}

  template <class T, class... Options>
  void operator()(std::string_view name, T& member, const Options&... options) {
    const Json* raw = find(name, options...);
    auto scope = ctx_.at(name);
    if (raw == nullptr) {
      if constexpr ((std::is_same_v<Options, Required> || ...)) ctx_.fail("Field required", "missing");
      return;
    }
    // The raw value is copied only for a Before check to rewrite: a member may hold most of
    // the document.
    constexpr bool rewrites = (IsBefore<Options>::value || ...);
    Json rewritten;
    if constexpr (rewrites) {
      rewritten = *raw;
      try {
        (apply_before(rewritten, options), ...);
      } catch (const FieldError& e) {
        ctx_.fail(e.what(), e.type());
        return;
      }
    }
    const Json& value = rewrites ? rewritten : *raw;
    T typed{};
    if (!Codec<T>::read(value, typed, ctx_)) return;
    try {
      (apply_after(typed, options), ...);
    } catch (const FieldError& e) {
      ctx_.fail(e.what(), e.type());
      return;
    }
    member = std::move(typed);
  }

 private:
  template <class... Options>
  const Json* find(std::string_view name, const Options&... options) const {
    const Json* found = nullptr;
    auto look = [&](std::string_view key) {
      if (found != nullptr) return;
      auto it = object_.find(std::string(key));
      if (it != object_.end()) found = &*it;
    };
    (
        [&] {
          if constexpr (std::is_same_v<Options, ReadAlias>) look(options.name);
        }(),
        ...);
    look(name);
    return found;
  }

  template <class Option>
  static void apply_before(Json& value, const Option& option) {
    if constexpr (IsBefore<Option>::value) value = option.fn(std::as_const(value));
  }

  template <class T, class Option>
  static void apply_after(T& value, const Option& option) {
    if constexpr (IsAfter<Option>::value) option.fn(value);
  }

  const Json& object_;
  ReadContext& ctx_;
};

}  // namespace detail

template <Record T>
struct Codec<T> {
  // Writes the fields in declaration order and nothing else: a writer of the file form may
  // walk such a record field by field (file_form_writer.h).
  using writes_members_in_order = void;

  static Json write(const T& v) {
    // Members are reserved before they are written: a JSON object copies (not moves) its
    // members when it grows, which makes nested records costly to write.
    detail::FieldCounter counter;
    T::fields(v, counter);
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(counter.count);
    detail::FieldWriter writer(members);
    T::fields(v, writer);
    return out;
  }

  static bool read(const Json& j, T& out, ReadContext& ctx) {
    const auto before = ctx.error_count();
    Json prepared;
    const Json* source = &j;
    if constexpr (requires { T::before_validate(j); }) {
      try {
        prepared = T::before_validate(j);
        source = &prepared;
      } catch (const FieldError& e) {
        ctx.fail(e.what(), e.type());
        return false;
      }
    }
    if (!source->is_object()) {
      ctx.fail(fmt::format("Input should be a valid dictionary or instance of {}", detail::record_title<T>()),
               "model_type");
      return false;
    }
    T value{};
    detail::FieldReader reader(*source, ctx);
    T::fields(value, reader);
    if (ctx.error_count() != before) return false;
    if constexpr (requires { value.after_validate(); }) {
      try {
        value.after_validate();
      } catch (const FieldError& e) {
        ctx.fail(e.what(), e.type());
        return false;
      }
    }
    out = std::move(value);
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Entry points

// The JSON form of any value with a codec (records, enums, containers, scalars).
template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

// Validates a JSON value as T; throws ValidationError listing every failure.
template <class T>
T from_json(const Json& j) {
  ReadContext ctx;
  T value{};
  if (!Codec<T>::read(j, value, ctx)) {
    const auto omitted = ctx.omitted_count();
    throw ValidationError(std::string(detail::record_title<T>()), ctx.take_errors(), omitted);
  }
  return value;
}

// Parses JSON text and validates it as T. Throws MalformedJsonError or ValidationError.
template <class T>
T from_json_text(std::string_view text, bool strict = true) {
  return from_json<T>(parse_json(text, strict));
}

// Runs every check of T on a value built in code, as reading its JSON form would; returns
// the checked (possibly normalised) value or throws ValidationError.
template <class T>
T validated(const T& value) {
  return from_json<T>(to_json(value));
}

}  // namespace ai_service_common::record
