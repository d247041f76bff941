// What counts as "nothing" in a JSON value that the service carries without reading: null,
// false, zero and empty texts, lists and objects. Clients send such values for an absent
// list of texts; parsers send them for an absent highlight.
//
// Thread safety: pure function.
#pragma once

#include "ai_service_common/record/json.h"

namespace ai_service_common::models {

bool is_empty_value(const record::Json& value) noexcept;

}  // namespace ai_service_common::models
