// The vector collections the service can fill, by name, with the size of their vectors. The
// Rovozo receiver looks up the collection named by `collection_name` here and creates it with
// vectors of the listed size when it does not exist yet.
//
// Thread safety: the table is built once, under the static-initialisation guard, and never
// written again; lookups need no lock.
#pragma once

#include "ai_service_common/record/record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::config {

struct CollectionConfigModel {
  static constexpr std::string_view record_name = "CollectionConfigModel";
  std::string name;
  std::int64_t embedding_dim = 0;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("name", self.name, ai_service_common::record::Required{});
    v("embedding_dim", self.embedding_dim, ai_service_common::record::Required{});
  }
};

// A copy of the whole table, in table order.
std::vector<CollectionConfigModel> get_collection_configs();

// The table's own record whose name equals `collection_name` exactly; it lives for the whole
// process and is shared by every caller. Throws std::invalid_argument
// "Collection config not found for collection: <name>" when no record has that name.
const CollectionConfigModel& get_collection_config(std::string_view collection_name);

}  // namespace ai_service::config
