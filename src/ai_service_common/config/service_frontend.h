// Which client application an instance of the service serves. The value text is the member's
// form in the environment, in dotenv files and in JSON, matched exactly (letter case
// included); messages show the qualified name, e.g. "ServiceFrontend.ONDREL".
//
// Thread safety: compile-time table.
#pragma once

#include "ai_service_common/record/enum_table.h"

#include <array>
#include <string_view>

namespace ai_service_common::config {

enum class ServiceFrontend {
  QUORVA,  // the desktop backup and sync client
  TESSEL,  // the file-server sync application
  ROVOZO,  // a Rovozo vector-database collection
  ONDREL,  // the application with its own content-extraction and semantic-search daemon
};

}  // namespace ai_service_common::config

namespace ai_service_common::record {

template <>
struct EnumTraits<config::ServiceFrontend> {
  using E = config::ServiceFrontend;
  static constexpr std::string_view type_name = "ServiceFrontend";
  static constexpr std::array entries{
      EnumEntry<E>{E::QUORVA, "QUORVA", "Quorva"},
      EnumEntry<E>{E::TESSEL, "TESSEL", "Tessel"},
      EnumEntry<E>{E::ROVOZO, "ROVOZO", "Rovozo"},
      EnumEntry<E>{E::ONDREL, "ONDREL", "Ondrel"},
  };
};

}  // namespace ai_service_common::record

namespace ai_service_common::config {

// A member compares equal to its value text: ServiceFrontend::ONDREL == "Ondrel".
constexpr bool operator==(ServiceFrontend frontend, std::string_view value) {
  return record::enum_value(frontend) == value;
}

}  // namespace ai_service_common::config
