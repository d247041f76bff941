// The settings loader: fills a settings record from the process environment, then the
// dotenv file ".env.local", then ".env" (both in the working folder), then the record's
// defaults.
//
// A settings record is a record of the record layer (record.h) whose field names are its
// keys. Keys match without regard to letter case in every source; keys that name no field
// are ignored; a missing dotenv file is skipped. Values are text, converted to the field's
// type: texts as they are (the empty text included), integers from decimal text, booleans
// from "true"/"t"/"yes"/"y"/"on"/"1" and "false"/"f"/"no"/"n"/"off"/"0" in any letter
// case, table enumerations from their exact value. A value that does not convert, and any
// check of the record, fails the load with one record::ValidationError naming each field.
//
// Thread safety: reads the process environment, which only the main thread writes before
// other threads exist, and the two files; otherwise stateless.
#pragma once

#include "ai_service_common/record/record.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ai_service_common::config {

// The text of every key in the sources, by lower-case key, the first source winning.
class SettingsSources {
 public:
  // Reads the environment and the two dotenv files now. Throws what read_dotenv_file throws.
  static SettingsSources read();

  // The text of `key` (any letter case), or nothing when no source has it.
  std::optional<std::string> find(std::string_view key) const;

  // Adds `value` under `key` unless a source read before already has the key.
  void add_if_missing(std::string_view key, std::string value);

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

std::string lower_ascii(std::string_view text);

// The boolean of one of the twelve accepted words, in any letter case.
std::optional<bool> parse_bool_word(std::string_view text);

// The integer of decimal text (blanks around it allowed), nothing for anything else.
std::optional<std::int64_t> parse_decimal(std::string_view text);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// The JSON value a text becomes for a field of type T; text the type cannot take stays
// text, so that the record's own check reports it under the field's name.
template <class T>
record::Json settings_value(const std::string& text) {
  if constexpr (IsOptional<T>::value) {
    return settings_value<typename IsOptional<T>::Inner>(text);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto b = parse_bool_word(text)) return *b;
    return text;
  } else if constexpr (std::is_integral_v<T>) {
    if (auto n = parse_decimal(text)) return *n;
    return text;
  } else {
    return text;
  }
}

class SettingsCollector {
 public:
  SettingsCollector(const SettingsSources& sources, record::Json& out) : sources_(sources), out_(out) {}
  template <class T, class... Options>
  void operator()(std::string_view name, T&, const Options&...) {
    if (auto text = sources_.find(name)) out_[std::string(name)] = settings_value<T>(*text);
  }

 private:
  const SettingsSources& sources_;
  record::Json& out_;
};

class KeyCollector {
 public:
  explicit KeyCollector(std::vector<std::string>& keys) : keys_(keys) {}
  template <class T, class... Options>
  void operator()(std::string_view name, T&, const Options&...) {
    keys_.emplace_back(name);
  }

 private:
  std::vector<std::string>& keys_;
};

}  // namespace detail

// The keys T reads, in declaration order (its field names).
template <record::Record T>
std::vector<std::string> settings_keys() {
  std::vector<std::string> keys;
  T probe{};
  detail::KeyCollector collector(keys);
  T::fields(probe, collector);
  return keys;
}

// Builds T from `sources`: every field whose key a source has takes the converted text,
// the others keep their defaults; then T's checks run. Throws record::ValidationError.
template <record::Record T>
T load_settings(const SettingsSources& sources) {
  record::Json values = record::Json::object();
  T probe{};
  detail::SettingsCollector collector(sources, values);
  T::fields(probe, collector);
  return record::from_json<T>(values);
}

// load_settings from the sources as they are now.
template <record::Record T>
T load_settings() {
  return load_settings<T>(SettingsSources::read());
}

}  // namespace ai_service_common::config
