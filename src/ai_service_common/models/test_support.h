// Test helpers for the record tests of this folder: the failures a document produces.
//
// Thread safety: free functions without shared state.
#pragma once

#include "ai_service_common/record/record.h"

#include <string>
#include <utility>
#include <vector>

namespace ai_service_common::models::testing {

// One failure as (compact JSON of its location, message).
using Failure = std::pair<std::string, std::string>;

// Reads `value` as T and returns every failure it reports; empty when it validates.
template <class T>
std::vector<Failure> failures_of_value(const record::Json& value) {
  try {
    record::from_json<T>(value);
  } catch (const record::ValidationError& e) {
    std::vector<Failure> out;
    for (const auto& d : e.errors()) out.emplace_back(d.loc.dump(), d.msg);
    return out;
  }
  return {};
}

// The same for a document given as JSON text.
template <class T>
std::vector<Failure> failures_of(std::string_view text) {
  return failures_of_value<T>(record::parse_json(text));
}

// The compact JSON text of a record read from `text` and written again.
template <class T>
std::string round_trip(std::string_view text) {
  return record::dump_compact(record::to_json(record::from_json_text<T>(text)));
}

}  // namespace ai_service_common::models::testing
