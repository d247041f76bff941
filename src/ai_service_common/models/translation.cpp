/*
 * Gives language codes their text form and refuses empty raw JSON values before the typed read.
 */
#include "ai_service_common/models/translation.h"

#include "ai_service_common/models/empty_value.h"

namespace ai_service_common::models {

std::string_view to_string(LanguageCode code) { return record::enum_value(code); }

std::ostream& operator<<(std::ostream& out, LanguageCode code) { return out << to_string(code); }

record::Json check_no_empty_text_in_array(const record::Json& texts) {
  if (is_empty_value(texts)) throw record::FieldError("texts must not be empty");
  // Elements are searched in a list only; a bare "hello" or true passes here and is left to the
  // type check.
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
