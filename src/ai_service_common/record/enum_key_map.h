// A map keyed by a text enumeration that keeps its entries in insertion order, such as the
// progress of one file per task kind.
//
// JSON form: an object whose member names are the keys' value texts, in the map's order.
// Reading keeps the document's order and refuses a member name that is no value of the
// enumeration (member names such as "IMAGE_OCR" included), at the location
// [..., name, "[key]"].
//
// Thread safety: a plain value; not synchronised.
#pragma once

#include "ai_service_common/record/record.h"

#include <string>

namespace ai_service_common::record {

template <TableEnum E, class V>
  requires(!is_integer_enum<E>())
using EnumKeyMap = nlohmann::ordered_map<E, V>;

template <TableEnum E, class V>
  requires(!is_integer_enum<E>())
struct Codec<nlohmann::ordered_map<E, V>> {
  static Json write(const nlohmann::ordered_map<E, V>& v) {
    Json out = Json::object();
    for (const auto& [key, value] : v) out[std::string(enum_value(key))] = Codec<V>::write(value);
    return out;
  }
  static bool read(const Json& j, nlohmann::ordered_map<E, V>& out, ReadContext& ctx) {
    if (!j.is_object()) {
      ctx.fail("Input should be a valid dictionary", "dict_type");
      return false;
    }
    const auto before = ctx.error_count();
    nlohmann::ordered_map<E, V> items;
    for (const auto& [name, raw] : j.items()) {
      auto scope = ctx.at(name);
      E key{};
      bool key_ok = false;
      {
        auto key_scope = ctx.at(std::string_view("[key]"));
        key_ok = Codec<E>::read(Json(name), key, ctx);
      }
      V value{};
      if (Codec<V>::read(raw, value, ctx) && key_ok) items[key] = std::move(value);
    }
    if (ctx.error_count() != before) return false;
    out = std::move(items);
    return true;
  }
};

}  // namespace ai_service_common::record
