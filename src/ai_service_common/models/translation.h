// Requests to the translation server (translate a list of texts, detect the language of
// one text), the payloads of its replies, and the language codes both use. The service's
// "/translate" and "/detect_language" routes take the requests as their bodies and send
// them on unchanged. The success replies have the declared shapes below; error replies are
// the plain envelope.
//
// Thread safety: plain value types; free functions without shared state.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/record.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

enum class LanguageCode { ZT, ZH, EN, DE, ES, FR, JA, KO, NL, IT, RU, PL, CS };

}  // namespace ai_service_common::models

namespace ai_service_common::record {

template <>
struct EnumTraits<models::LanguageCode> {
  using E = models::LanguageCode;
  static constexpr std::string_view type_name = "LanguageCode";
  static constexpr std::array entries{
      EnumEntry<E>{E::ZT, "ZT", "zt"}, EnumEntry<E>{E::ZH, "ZH", "zh"}, EnumEntry<E>{E::EN, "EN", "en"},
      EnumEntry<E>{E::DE, "DE", "de"}, EnumEntry<E>{E::ES, "ES", "es"}, EnumEntry<E>{E::FR, "FR", "fr"},
      EnumEntry<E>{E::JA, "JA", "ja"}, EnumEntry<E>{E::KO, "KO", "ko"}, EnumEntry<E>{E::NL, "NL", "nl"},
      EnumEntry<E>{E::IT, "IT", "it"}, EnumEntry<E>{E::RU, "RU", "ru"}, EnumEntry<E>{E::PL, "PL", "pl"},
      EnumEntry<E>{E::CS, "CS", "cs"},
  };
};

}  // namespace ai_service_common::record

namespace ai_service_common::models {

inline constexpr std::optional<LanguageCode> DEFAULT_FROM_CODE = std::nullopt;
inline constexpr std::optional<LanguageCode> DEFAULT_TO_CODE = LanguageCode::EN;

// The code's value ("en"), which is also how a code shows in logs and printed records.
std::string_view to_string(LanguageCode code);
std::ostream& operator<<(std::ostream& out, LanguageCode code);

// Checks on raw JSON values, run before the type check. A value is empty when it is null,
// false, zero, "", [] or {}; a text of blanks is not empty. Each returns the value unchanged
// or throws record::FieldError.
//   check_no_empty_text_in_array: "texts must not be empty", then at the first empty
//     element of a list "texts must not contain empty string".
//   check_text_not_empty: "text must not be empty".
record::Json check_no_empty_text_in_array(const record::Json& texts);
record::Json check_text_not_empty(const record::Json& text);

struct TranslationTaskRequest {
  static constexpr std::string_view record_name = "TranslationTaskRequest";
  std::vector<std::string> texts;  // required when read
  std::optional<LanguageCode> from_code = DEFAULT_FROM_CODE;
  std::optional<LanguageCode> to_code = DEFAULT_TO_CODE;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("texts", self.texts, record::Required{}, record::Before{check_no_empty_text_in_array});
    v("from_code", self.from_code);
    v("to_code", self.to_code);
  }
  bool operator==(const TranslationTaskRequest&) const = default;
};

struct DetectionTaskRequest {
  static constexpr std::string_view record_name = "DetectionTaskRequest";
  std::string text;  // required when read
  std::optional<std::vector<LanguageCode>> constraints;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("text", self.text, record::Required{}, record::Before{check_text_not_empty});
    v("constraints", self.constraints);
  }
  bool operator==(const DetectionTaskRequest&) const = default;
};

struct TranslationBasicResult {
  static constexpr std::string_view record_name = "TranslationBasicResult";
  std::vector<std::string> results;  // the translated texts

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("results", self.results, record::Required{});
  }
  bool operator==(const TranslationBasicResult&) const = default;
};

struct DetectionBasicResult {
  static constexpr std::string_view record_name = "DetectionBasicResult";
  std::string language_code;  // any text, not limited to LanguageCode
  double score = 0.0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("language_code", self.language_code, record::Required{});
    v("score", self.score, record::Required{});
  }
  bool operator==(const DetectionBasicResult&) const = default;
};

struct TranslationResponse : response::AppResponse {
  static constexpr std::string_view record_name = "TranslationResponse";
  TranslationBasicResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

struct DetectionResponse : response::AppResponse {
  static constexpr std::string_view record_name = "DetectionResponse";
  DetectionBasicResult data;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("data", self.data, record::Required{});
  }
};

}  // namespace ai_service_common::models
