/*
 * Decides emptiness by switching on the JSON type, so each kind of value gets its own test.
 */
#include "ai_service_common/models/empty_value.h"

namespace ai_service_common::models {

bool is_empty_value(const record::Json& value) noexcept {
  switch (value.type()) {
    case record::Json::value_t::null:
      return true;
    case record::Json::value_t::boolean:
      return !value.get<bool>();
    case record::Json::value_t::number_integer:
    case record::Json::value_t::number_unsigned:
    case record::Json::value_t::number_float:
      // Integers are compared as double too; a nonzero integer never converts to 0.0, and -0.0
      // counts as zero.
      return value.get<double>() == 0.0;
    case record::Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case record::Json::value_t::array:
    case record::Json::value_t::object:
      return value.empty();
    // Remaining kinds, such as binary, count as a value.
    default:
      return false;
  }
}

}  // namespace ai_service_common::models
