// The integer error codes shared by every error and every reply envelope of the service and
// of the inference servers. The integer is the code's JSON form and its value on the wire.
//
// Thread safety: compile-time table; all functions are pure.
#pragma once

#include "ai_service_common/record/enum_table.h"

#include <array>
#include <string>

namespace ai_service_common::models::response {

// Four blocks: success, general errors (1000s), translation (2000s), embedding (3000s), and
// the single key-conflict code 5001. No other integer is a code.
enum class ErrorCode : int {
  SUCCESS = 0,
  COMMON_ERROR = 1000,
  SERVER_ERROR = 1001,
  QUEUE_FULL = 1002,
  FILE_ALREADY_QUEUED = 1003,
  ACQUIRE_RESOURCE_ERROR = 1004,
  RELEASE_RESOURCE_ERROR = 1005,
  MODEL_NOT_LOADED_ERROR = 1006,
  NOT_IMPLEMENT_ERROR = 1007,
  MODEL_NOT_SUPPORTED_ERROR = 1008,
  SERVICE_PERMISSION_ERROR = 1009,
  INVALID_INPUT = 1010,
  TRANSLATE_ERROR = 2000,
  LANG_DETECTED_ERROR = 2001,
  SAME_LANGUAGE_ERROR = 2002,
  EMBEDDING_MODEL_ERROR = 3000,
  TOKENIZER_NOT_LOADED_ERROR = 3001,
  CHUNKER_NOT_LOADED_ERROR = 3002,
  TOKEN_LENGTH_EXCEEDED_ERROR = 3003,
  EMBEDDING_COUNT_MISMATCH_ERROR = 3004,
  QUERY_TOO_LONG_ERROR = 3005,
  INVALID_EMBEDDING_RESOURCE_RELEASE_ERROR = 3006,
  KEY_EXISTS_BUT_TYPE_NOT_MATCH = 5001,
};

// The member's name, e.g. "QUEUE_FULL".
std::string to_str(ErrorCode code);

}  // namespace ai_service_common::models::response

namespace ai_service_common::record {

template <>
struct EnumTraits<models::response::ErrorCode> {
  using E = models::response::ErrorCode;
  static constexpr std::string_view type_name = "ErrorCode";
  static constexpr std::array entries{
      EnumEntry<E>{E::SUCCESS, "SUCCESS"},
      EnumEntry<E>{E::COMMON_ERROR, "COMMON_ERROR"},
      EnumEntry<E>{E::SERVER_ERROR, "SERVER_ERROR"},
      EnumEntry<E>{E::QUEUE_FULL, "QUEUE_FULL"},
      EnumEntry<E>{E::FILE_ALREADY_QUEUED, "FILE_ALREADY_QUEUED"},
      EnumEntry<E>{E::ACQUIRE_RESOURCE_ERROR, "ACQUIRE_RESOURCE_ERROR"},
      EnumEntry<E>{E::RELEASE_RESOURCE_ERROR, "RELEASE_RESOURCE_ERROR"},
      EnumEntry<E>{E::MODEL_NOT_LOADED_ERROR, "MODEL_NOT_LOADED_ERROR"},
      EnumEntry<E>{E::NOT_IMPLEMENT_ERROR, "NOT_IMPLEMENT_ERROR"},
      EnumEntry<E>{E::MODEL_NOT_SUPPORTED_ERROR, "MODEL_NOT_SUPPORTED_ERROR"},
      EnumEntry<E>{E::SERVICE_PERMISSION_ERROR, "SERVICE_PERMISSION_ERROR"},
      EnumEntry<E>{E::INVALID_INPUT, "INVALID_INPUT"},
      EnumEntry<E>{E::TRANSLATE_ERROR, "TRANSLATE_ERROR"},
      EnumEntry<E>{E::LANG_DETECTED_ERROR, "LANG_DETECTED_ERROR"},
      EnumEntry<E>{E::SAME_LANGUAGE_ERROR, "SAME_LANGUAGE_ERROR"},
      EnumEntry<E>{E::EMBEDDING_MODEL_ERROR, "EMBEDDING_MODEL_ERROR"},
      EnumEntry<E>{E::TOKENIZER_NOT_LOADED_ERROR, "TOKENIZER_NOT_LOADED_ERROR"},
      EnumEntry<E>{E::CHUNKER_NOT_LOADED_ERROR, "CHUNKER_NOT_LOADED_ERROR"},
      EnumEntry<E>{E::TOKEN_LENGTH_EXCEEDED_ERROR, "TOKEN_LENGTH_EXCEEDED_ERROR"},
      EnumEntry<E>{E::EMBEDDING_COUNT_MISMATCH_ERROR, "EMBEDDING_COUNT_MISMATCH_ERROR"},
      EnumEntry<E>{E::QUERY_TOO_LONG_ERROR, "QUERY_TOO_LONG_ERROR"},
      EnumEntry<E>{E::INVALID_EMBEDDING_RESOURCE_RELEASE_ERROR, "INVALID_EMBEDDING_RESOURCE_RELEASE_ERROR"},
      EnumEntry<E>{E::KEY_EXISTS_BUT_TYPE_NOT_MATCH, "KEY_EXISTS_BUT_TYPE_NOT_MATCH"},
  };
};

}  // namespace ai_service_common::record
