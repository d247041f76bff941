#include "ai_service_common/models/translation.h"

namespace ai_service_common::models {
namespace {

// Null, false, zero and empty texts, lists and objects: what clients send for "nothing".
bool is_empty_value(const record::Json& value) {
  switch (value.type()) {
    case record::Json::value_t::null:
      return true;
    case record::Json::value_t::boolean:
      return !value.get<bool>();
    case record::Json::value_t::number_integer:
    case record::Json::value_t::number_unsigned:
    case record::Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case record::Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case record::Json::value_t::array:
    case record::Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

}  // namespace

std::string_view to_string(LanguageCode code) { return record::enum_value(code); }

std::ostream& operator<<(std::ostream& out, LanguageCode code) { return out << to_string(code); }

record::Json check_no_empty_text_in_array(const record::Json& texts) {
  if (is_empty_value(texts)) throw record::FieldError("texts must not be empty");
  if (texts.is_array()) {
    for (const auto& text : texts) {
      if (is_empty_value(text)) throw record::FieldError("texts must not contain empty string");
    }
  }
  return texts;
}

record::Json check_text_not_empty(const record::Json& text) {
  if (is_empty_value(text)) throw record::FieldError("text must not be empty");
  return text;
}

}  // namespace ai_service_common::models
