/*
 * Keeps a fixed table of collection names and vector sizes, handed out either as a full copy or as
 * a reference to one record.
 */
#include "ai_service/config/collection_config.h"

#include <stdexcept>

namespace ai_service::config {

namespace {

const std::vector<CollectionConfigModel>& collection_configs() {
  // Never freed, so references into it stay valid even while other statics are destroyed at exit.
  static const auto& table = *new std::vector<CollectionConfigModel>{
      {"test_collection", 768},
      {"gte-multilingual-base", 768},
  };
  return table;
}

}  // namespace

std::vector<CollectionConfigModel> get_collection_configs() { return collection_configs(); }

const CollectionConfigModel& get_collection_config(std::string_view collection_name) {
  for (const auto& config : collection_configs()) {
    if (config.name == collection_name) return config;
  }
  throw std::invalid_argument("Collection config not found for collection: " + std::string(collection_name));
}

}  // namespace ai_service::config
